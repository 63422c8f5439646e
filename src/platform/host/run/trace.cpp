#include "platform/host/run/trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/machine/machine.h"

namespace host {

namespace {
std::mutex trace_mutex;
FILE *trace_file = nullptr;
} // namespace

bool open_trace(const std::string &path) {
    std::lock_guard lock(trace_mutex);
    trace_file = std::fopen(path.c_str(), "w");
    return trace_file != nullptr;
}

void close_trace() {
    std::lock_guard lock(trace_mutex);
    if (trace_file) std::fclose(trace_file);
    trace_file = nullptr;
}

bool tracing() { return trace_file != nullptr; }

void trace(const char *event, const char *details_format, ...) {
    if (!trace_file) return;
    double seconds = machine::pc().clock.now() / double(machine::ns_per_second);
    std::lock_guard lock(trace_mutex);
    if (!trace_file) return;
    std::fprintf(trace_file, "%.6f %s", seconds, event);
    if (details_format) {
        std::fputc(' ', trace_file);
        va_list args;
        va_start(args, details_format);
        std::vfprintf(trace_file, details_format, args);
        va_end(args);
    }
    std::fputc('\n', trace_file);
    std::fflush(trace_file);
}

} // namespace host
