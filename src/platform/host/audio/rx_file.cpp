/*
 * Examines a receive input before it is used and words what is wrong with it. rx_file_problem goes
 * from the cheapest test to the fullest, stat, then a trial open, then a real sound-file open, and
 * an empty string means no problem was found. recorded_date separately reads a recording's start
 * time from its date tag, and gives false for whatever has no usable one.
 */
#include "platform/host/audio/rx_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/audio/sample_stream.h"
#include "platform/host/base/run_time.h"

namespace host {

namespace {

// The system's reason in the lower case of a sentence's middle.
std::string system_reason(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return "no such file";
    case EACCES:
    case EPERM:
        return "permission denied";
    default: {
        std::string text = std::strerror(error);
        // Only a leading ASCII capital changes: "Input/output error" becomes "input/output error".
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
        return text;
    }
    }
}

// 2026-12-22T07:30:14Z, a real date from 1970 on.
bool parse_iso_utc(const char *text, std::int64_t &seconds) {
    unsigned y, mo, d, h, mi, s;
    char t, z, tail;
    // Exactly 8 conversions must succeed: a ninth would mean something follows the Z. The fixed
    // separator positions refuse short fields, which %2u alone would accept.
    if (std::strlen(text) != 20 ||
        std::sscanf(text, "%4u-%2u-%2u%c%2u:%2u:%2u%c%c", &y, &mo, &d, &t, &h, &mi, &s, &z,
                    &tail) != 8 ||
        t != 'T' || z != 'Z' || text[4] != '-' || text[7] != '-' || text[13] != ':' ||
        text[16] != ':')
        return false;
    if (!date_exists(y, mo, d) || h > 23 || mi > 59 || s > 59) return false;
    // For 07:30:14 this adds 25200 + 1800 + 14 = 27014 to the day's start. A refused text leaves
    // seconds untouched.
    seconds = days_from_civil(int(y), mo, d) * 86400 + h * 3600 + mi * 60 + s;
    return true;
}

} // namespace

std::string sound_file_refusal(int number) {
    switch (number) {
    case SF_ERR_UNRECOGNISED_FORMAT:
        return "not a sound file mthell reads";
    case SF_ERR_UNSUPPORTED_ENCODING:
        return "a sound file in an encoding mthell cannot read";
    case SF_ERR_MALFORMED_FILE:
        return "a damaged sound file";
    case SF_ERR_SYSTEM:
        // errno is read here, so call this straight after the failure, before another call can
        // change it.
        return errno ? system_reason(errno) : "cannot be read";
    default:
        return "cannot be read";
    }
}

std::string rx_file_problem(const std::string &path, bool raw) {
    std::string name = "--rx " + path + ": ";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return name + system_reason(errno);
    if (S_ISDIR(st.st_mode)) return name + "it is a directory";
    // Returning before the trial open matters for a pipe: opening and closing a reading end could
    // break its writer.
    if (S_ISFIFO(st.st_mode)) return ""; // a stream, opened when the run starts
    // Opened without waiting, as a device might make it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return name + system_reason(errno);
    ::close(fd);
    // Raw samples have no header to check, and a device is not read ahead of the run.
    if (raw || !S_ISREG(st.st_mode)) return "";
    // Read as the run will read it, with the same words for what is wrong with it.
    std::string why;
    return open_sound_file(path, why) ? "" : why;
}

bool recorded_date(const std::string &path, std::int64_t &utc_seconds) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return false;
    const char *date = sf_get_string(file, SF_STR_DATE);
    // The date string belongs to the open file, so it is parsed before sf_close.
    bool found = date && parse_iso_utc(date, utc_seconds);
    sf_close(file);
    return found;
}

} // namespace host
