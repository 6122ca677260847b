/*
 * Drops the calling thread to idle priority, and tells whether it runs there.
 */
#include <windows.h>

#include "platform/thread_priority.h"

namespace kivu::platform {

void LowerThisThreadToIdle() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE); }

bool ThisThreadIsIdle() { return GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_IDLE; }

}  // namespace kivu::platform
