// A thread that works only while the processors would otherwise be idle.
#pragma once

namespace kivu::platform {

// Puts the calling thread below every ordinary thread of the system, this process's own
// included. A thread of ordinary priority cannot return there on Linux without privileges: a
// thread lowered so must never be waited for by one that the user is waiting on.
void LowerThisThreadToIdle();

// Whether the calling thread has been lowered so (for tests).
bool ThisThreadIsIdle();

}  // namespace kivu::platform
