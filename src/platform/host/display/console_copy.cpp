#include "platform/host/display/console_copy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "platform/host/base/exit.h"

namespace host {

namespace {
std::FILE *out = nullptr; // where the lines go; none in a window
std::string line;
std::deque<std::string> recent; // the last lines, for the fatal-exit report
constexpr std::size_t recent_lines = 4;

// A copy that cannot be written (a full disk, a reader gone) is an output lost like any
// other: said once, written no more, and the run's status 4.
void check_written(int error) {
    if (!out || !std::ferror(out)) return;
    const char *name = out == stderr ? "standard error" : "standard output";
    if (error == EPIPE)
        std::fprintf(stderr, "mthell: the console copy: %s was closed; the rest is not written\n",
                     name);
    else
        std::fprintf(stderr,
                     "mthell: the console copy: cannot write %s: %s; the rest is not written\n",
                     name, std::strerror(error ? error : EIO));
    out = nullptr;
    output_incomplete();
}

void end_line() {
    if (out) {
        errno = 0;
        std::fprintf(out, "%s\n", line.c_str());
        check_written(errno);
    }
    recent.push_back(line);
    if (recent.size() > recent_lines) recent.pop_front();
    line.clear();
}
} // namespace

void console_copy_enable(std::FILE *to) {
    out = to;
}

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
    if (!out) return;
    errno = 0;
    std::fflush(out);
    check_written(errno);
}

void console_copy_report_to_stderr() {
    if (!line.empty()) end_line();
    for (const std::string &l : recent)
        if (!l.empty()) std::fprintf(stderr, "%s\n", l.c_str());
}

} // namespace host
