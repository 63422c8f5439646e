// Preloaded into a run of mthell by a test: sends the process SIGHUP from a shared
// library's constructor, that is while the program is still being loaded, before any of
// its own code but what runs first of all.
#include <csignal>
#include <unistd.h>

namespace {

[[gnu::constructor]] void hang_up_while_loading() {
    kill(getpid(), SIGHUP);
}

} // namespace
