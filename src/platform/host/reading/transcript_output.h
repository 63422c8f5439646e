// Where a transcript's lines go: "2026-12-22T07:31:05Z fast 1000 CQ CQ DE G4ABC" (the UTC
// time of the line's first column, the speed, the signal's centre in whole hertz, the text),
// or for CW "2026-12-22T07:31:35Z cw 850 DE G4ABC" (its first element, its tone), one a line, each
// flushed at once so that an operator can follow the file as it grows. The file is appended to: a
// log kept across runs. "-" is standard output. A write that fails says so once on standard error
// and the rest is not written (the run ends with status 4); the file keeps whole lines only (see
// LineFile), and a reader of standard output that goes away ends the output, not the run. The
// watched texts are looked for in each line, written or not.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/reading/watch.h"
#include "platform/host/base/line_output.h"
#include "reader/line.h"

namespace host::reading {

// The UTC second of sample first_sample of a capture that began at utc_ns at rate_hz.
std::int64_t sample_utc_seconds(std::int64_t utc_ns, std::int64_t first_sample, int rate_hz);
// The nanoseconds from a capture's start to its sample n.
std::int64_t sample_offset_ns(std::int64_t n, int rate_hz);

// One transcript line, without its newline.
std::string transcript_line(std::int64_t utc_seconds, const ::reader::Line &line);

class TranscriptOutput {
  public:
    // path: a file (appended to), "-" for standard output, or empty for none (watches
    // only). False, with the reason in error, when the file cannot be opened.
    bool open(const std::string &path, const Watches &watches, std::string &error);
    void close(); // at exit

    // The lines of a capture that began at utc_ns at rate_hz.
    void write(const std::vector<::reader::Line> &lines, std::int64_t utc_ns, int rate_hz);

  private:
    std::mutex mutex_;
    LineOutput file_;
    Watches watches_;
};

} // namespace host::reading
