// Where the text console's output is copied to, character by character: the host's plain
// copy of the console (headless runs print it), or nowhere before one is installed.
#pragma once

namespace machine {

struct ConsoleCopy {
    void (*put)(unsigned char ch); // a character written, '\n' or '\b'
    void (*row_left)();            // the cursor left the row (a clear, a move)
    void (*flush)();               // a piece of output is complete
};

void install_console_copy(const ConsoleCopy &copy);

void console_copy_char(unsigned char ch);
void console_copy_break();
void console_copy_flush();

} // namespace machine
