// What the benchmarks that run the program need of its files: whole files read and
// written, and the details of an event on the run's trace.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
}

// The details after EVENT on the trace's last line with it; "?" when there is none.
inline std::string trace_value(const std::string &trace, const std::string &event) {
    std::size_t at = trace.rfind(" " + event + " ");
    if (at == std::string::npos) return "?";
    std::size_t from = at + event.size() + 2;
    return trace.substr(from, trace.find('\n', from) - from);
}
