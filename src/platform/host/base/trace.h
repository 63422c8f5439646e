// The trace: one line per platform event, "SECONDS EVENT [DETAILS]", in machine time.
// Written only when --trace names a file; safe from every thread.
#pragma once

#include <cstdarg>
#include <string>

namespace host {

bool open_trace(const std::string &path); // false (with errno set) when it cannot be created
void close_trace();
bool tracing();
void trace(const char *event, const char *details_format = nullptr, ...)
    __attribute__((format(printf, 2, 3)));
// The same with the details' arguments in a va_list: the machine's event sink.
void vtrace(const char *event, const char *details_format, va_list details);

} // namespace host
