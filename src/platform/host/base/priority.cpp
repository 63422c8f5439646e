#include "platform/host/base/priority.h"

#include <pthread.h>
#include <sched.h>

#include "platform/host/base/trace.h"

namespace host {

namespace {
// Low among real-time priorities: above every ordinary process, below the sound server's
// and the kernel's own real-time threads. Round-robin, and the kernel's real-time
// throttling, keep a runaway thread from taking a core for good.
constexpr int system_priority = 5;
} // namespace

void raise_realtime_priority() {
    sched_param param{};
    param.sched_priority = system_priority;
    int error = pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    trace("realtime-priority", "%s", error == 0 ? "on" : "not allowed");
}

} // namespace host
