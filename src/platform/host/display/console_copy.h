// A copy of what the system writes to its console, as plain lines: on standard output in
// headless runs (standard error when the card's output goes to standard output), and the
// last lines on the terminal when a run ends with status 1 in a window (so a fatal message
// never vanishes with the window). A copy that cannot be written (a full disk, a reader gone)
// is said once and written no more, and the run ends with status 4.
#pragma once

#include <cstdio>

namespace host {

void console_copy_enable(std::FILE *to); // nullptr: no copy
void console_copy_char(unsigned char ch);
void console_copy_break(); // the cursor left the row: end the current line if it has text
void console_copy_flush();
void console_copy_report_to_stderr(); // the recent lines, for a fatal exit

} // namespace host
