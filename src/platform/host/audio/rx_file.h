// What the options' check knows of a file --rx names before the run starts: why it cannot
// be read, in mthell's words, and the date a recording of --record was made.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// "--rx PATH: no such file", "...: permission denied", "...: it is a directory", "...: not a
// sound file mthell reads", ...; "" when it can be read. raw: --rx-rate makes it raw
// samples, which any readable file holds. A named pipe is only looked at, never opened.
std::string rx_file_problem(const std::string &path, bool raw);

// libsndfile's refusal of a file (sf_error's number) in mthell's words.
std::string sound_file_refusal(int sf_error_number);

// The date field of a sound file, as --record writes it (2026-12-22T07:30:14Z), in seconds
// since 1970-01-01T00:00:00Z; false when the file has none in that form (or is not a
// regular file, which is not opened).
bool recorded_date(const std::string &path, std::int64_t &utc_seconds);

} // namespace host
