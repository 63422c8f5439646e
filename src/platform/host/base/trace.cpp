#include "platform/host/base/trace.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/host/base/exit.h"
#include "platform/host/base/line_file.h"
#include "platform/machine/machine.h"

namespace host {

namespace {
std::mutex trace_mutex;
LineFile trace_file;
std::atomic<bool> trace_open{false};
std::string trace_path;

// A write that failed (a full disk): said once, the trace closed at its last whole line,
// the run's status 4.
void trace_failed(int error) {
    std::fprintf(stderr, "mthell: --trace %s: cannot write it: %s; the rest is not written\n",
                 trace_path.c_str(), std::strerror(error));
    trace_open = false;
    output_incomplete();
}
} // namespace

bool open_trace(const std::string &path) {
    std::lock_guard lock(trace_mutex);
    trace_path = path;
    trace_open = trace_file.open(path, LineFile::Mode::replace);
    return trace_open;
}

void close_trace() {
    std::lock_guard lock(trace_mutex);
    if (!trace_file.is_open()) return;
    trace_open = false;
    if (!trace_file.close()) {
        std::fprintf(stderr, "mthell: --trace %s: cannot complete it: %s\n", trace_path.c_str(),
                     std::strerror(errno ? errno : EIO));
        output_incomplete();
    }
}

bool tracing() {
    return trace_open;
}

void trace(const char *event, const char *details_format, ...) {
    va_list details;
    va_start(details, details_format);
    vtrace(event, details_format, details);
    va_end(details);
}

void vtrace(const char *event, const char *details_format, va_list details) {
    if (!trace_open) return;
    // The host's time (the wall clock since boot on the real clock): a host thread's line
    // is stamped when it happened, not at where a burst has brought the machine.
    double seconds = machine::pc().clock.host_now() / double(machine::ns_per_second);
    char head[64];
    std::snprintf(head, sizeof head, "%.6f ", seconds);
    std::string line = head;
    line += event;
    if (details_format) {
        char details_text[512];
        va_list copy;
        va_copy(copy, details);
        int n = std::vsnprintf(details_text, sizeof details_text, details_format, copy);
        va_end(copy);
        line += ' ';
        if (n >= 0 && std::size_t(n) < sizeof details_text) {
            line += details_text;
        } else if (n > 0) {
            std::string long_text(std::size_t(n) + 1, '\0');
            std::vsnprintf(long_text.data(), long_text.size(), details_format, details);
            long_text.pop_back();
            line += long_text;
        }
    }
    std::lock_guard lock(trace_mutex);
    if (!trace_open) return;
    // Each line goes out whole, so one that fails fails here, with the system's reason.
    if (!trace_file.write_line(line)) trace_failed(trace_file.error());
}

} // namespace host
