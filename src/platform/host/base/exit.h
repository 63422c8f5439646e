// Exit hooks: whatever must be finished on every exit path (status 0, 1, 2 or 3) registers
// here; the hooks run once, last registered first, from the process's exit.
//
// An output that could not be written completely (a full disk, a closed pipe) makes a run
// that would have ended with status 0 end with status 4 instead: the output says so on
// standard error when it happens, and the run goes on without it.
#pragma once

#include <functional>

namespace host {

void at_exit(std::function<void(int status)> hook);
void install_exit_handler(); // once, at boot
bool exiting();              // the hooks have begun to run

void output_incomplete();      // from any thread, at any time, exit hooks included
int exit_status(int status);   // the status the run ends with: 4 in place of 0 after a loss

} // namespace host
