// Exit hooks: whatever must be finished on every exit path (status 0, 1, 2 or 3) registers
// here; the hooks run once, last registered first, from the process's exit.
#pragma once

#include <functional>

namespace host {

void at_exit(std::function<void(int status)> hook);
void install_exit_handler(); // once, at boot
bool exiting();              // the hooks have begun to run

} // namespace host
