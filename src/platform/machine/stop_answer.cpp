/*
 * Keeps one callback that supplies the stop line; without it the result is empty.
 */
#include "platform/machine/stop_answer.h"

namespace machine {

namespace {
StopAnswer answer = nullptr;
} // namespace

void install_stop_answer(StopAnswer a) {
    answer = a;
}

std::string stop_answer(const Vga &vga) {
    return answer ? answer(vga) : std::string();
}

} // namespace machine
