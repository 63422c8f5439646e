// A key script as anyone may write it (--keys): it is either taken, every command then
// being one the player can carry out, or refused with a message naming the line.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "platform/host/run/keyscript.h"

// Parses the input in memory and plays nothing: only what load leaves behind is checked. A refusal
// ends after its message is checked; otherwise one pass tests each command's line and text, then
// its kind's own limits. A broken rule aborts inside require, so returning 0 means every check
// reached has held.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using Kind = host::KeyScript::Command::Kind;
    using fuzz::require;
    // Built from pointer and length, so zero bytes in the input reach the parser too.
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    host::KeyScript script;
    std::string error;
    if (!script.load(in, error)) {
        require(error.rfind("line ", 0) == 0 && error.size() > 5,
                "a refused script says which line and why");
        return 0;
    }
    require(error.empty(), "a script that is taken leaves no message");
    int last_line = 0;
    const auto &commands = script.commands();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const auto &c = commands[i];
        // Strictly greater, starting from 0: lines count from 1, blank ones may leave gaps, and
        // two commands can't share a line.
        require(c.line > last_line, "commands keep the order of their lines");
        last_line = c.line;
        require(!c.written.empty(), "a command keeps its text for messages");
        switch (c.kind) {
        case Kind::keys:
            break;
        case Kind::wait_seconds:
            require(std::isfinite(c.seconds) && c.seconds >= 0 && c.seconds <= 1e6,
                    "a wait lasts 0 to 1e6 seconds");
            break;
        case Kind::wait_screen:
            require(!c.text.empty() && c.text.size() <= 80,
                    "a wait for the screen has a text that fits a row");
            break;
        case Kind::snap:
            require(!c.path.empty(), "a snapshot has a file name");
            break;
        case Kind::hold:
            // Of three commands, only the one at i = 2 may be a hold.
            require(i + 1 == commands.size(), "nothing comes after a hold");
            break;
        case Kind::wait_rx_end:
        case Kind::wait_text:
        case Kind::wait_graphics:
            break;
        }
    }
    return 0;
}
