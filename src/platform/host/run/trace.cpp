/*
 * Writes event lines, stamped with the machine's clock, to one trace file shared by the whole run.
 * A null trace_file means tracing is off, and vtrace then returns without writing. The mutex is
 * held while a line is written and while the file is opened or closed, so lines from several
 * threads do not mix.
 */
#include "platform/host/run/trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/host/run/exit.h"
#include "platform/machine/machine.h"

namespace host {

namespace {
std::mutex trace_mutex;
FILE *trace_file = nullptr;
std::string trace_path;

// A write that failed (a full disk): said once, the trace closed, the run's status 4.
void trace_failed(int error) {
    std::fprintf(stderr, "mthell: --trace %s: cannot write it: %s; the rest is not written\n",
                 trace_path.c_str(), std::strerror(error));
    std::fclose(trace_file);
    // The caller holds trace_mutex. With the pointer null, later vtrace calls return early, so the
    // message comes once.
    trace_file = nullptr;
    output_incomplete();
}
} // namespace

bool open_trace(const std::string &path) {
    std::lock_guard lock(trace_mutex);
    trace_file = std::fopen(path.c_str(), "w");
    trace_path = path;
    return trace_file != nullptr;
}

void close_trace() {
    std::lock_guard lock(trace_mutex);
    if (!trace_file) return;
    // Cleared so that an older error is not given as the reason; a failure that sets none is
    // reported as EIO.
    errno = 0;
    bool closed = std::fclose(trace_file) == 0;
    trace_file = nullptr;
    if (!closed) {
        std::fprintf(stderr, "mthell: --trace %s: cannot complete it: %s\n", trace_path.c_str(),
                     std::strerror(errno ? errno : EIO));
        output_incomplete();
    }
}

bool tracing() { return trace_file != nullptr; }

void trace(const char *event, const char *details_format, ...) {
    va_list details;
    va_start(details, details_format);
    vtrace(event, details_format, details);
    va_end(details);
}

void vtrace(const char *event, const char *details_format, va_list details) {
    if (!trace_file) return;
    double seconds = machine::pc().clock.now() / double(machine::ns_per_second);
    std::lock_guard lock(trace_mutex);
    // Checked again under the lock, since another thread may have closed the file meanwhile.
    if (!trace_file) return;
    std::fprintf(trace_file, "%.6f %s", seconds, event);
    if (details_format) {
        std::fputc(' ', trace_file);
        std::vfprintf(trace_file, details_format, details);
    }
    std::fputc('\n', trace_file);
    // Each line goes out whole, so one that fails fails here, with the system's reason.
    errno = 0;
    // ferror also catches a write that failed before this flush.
    if (std::fflush(trace_file) != 0 || std::ferror(trace_file)) trace_failed(errno ? errno : EIO);
}

} // namespace host
