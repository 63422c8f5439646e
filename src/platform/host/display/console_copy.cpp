#include "platform/host/display/console_copy.h"

#include <cstdio>
#include <deque>
#include <string>

namespace host {

namespace {
std::FILE *out = nullptr; // where the lines go; none in a window
std::string line;
std::deque<std::string> recent; // the last lines, for the fatal-exit report
constexpr std::size_t recent_lines = 4;

void end_line() {
    if (out) std::fprintf(out, "%s\n", line.c_str());
    recent.push_back(line);
    if (recent.size() > recent_lines) recent.pop_front();
    line.clear();
}
} // namespace

void console_copy_enable(std::FILE *to) { out = to; }

void console_copy_char(unsigned char ch) {
    if (ch == '\n') {
        end_line();
        return;
    }
    if (ch == '\b') {
        if (!line.empty()) line.pop_back();
        return;
    }
    line += char(ch);
}

void console_copy_break() {
    if (!line.empty()) end_line();
}

void console_copy_flush() {
    if (out) std::fflush(out);
}

void console_copy_report_to_stderr() {
    if (!line.empty()) end_line();
    for (const std::string &l : recent)
        if (!l.empty()) std::fprintf(stderr, "%s\n", l.c_str());
}

} // namespace host
