#include <pthread.h>
#include <sched.h>

#include "platform/thread_priority.h"

namespace kivu::platform {

void LowerThisThreadToIdle() {
    const sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);  // best effort: a refusal leaves it as it was
}

bool ThisThreadIsIdle() {
    int policy = 0;
    sched_param parameters{};
    return pthread_getschedparam(pthread_self(), &policy, &parameters) == 0 && policy == SCHED_IDLE;
}

}  // namespace kivu::platform
