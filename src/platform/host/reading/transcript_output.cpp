#include "platform/host/reading/transcript_output.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/host/outputs/events.h"
#include "platform/host/run/exit.h"
#include "platform/host/run/run_time.h"

namespace host::reading {

namespace {
constexpr std::int64_t ns_per_second = 1'000'000'000;
}

std::int64_t sample_offset_ns(std::int64_t n, int rate_hz) {
    // In two parts, so that a long capture's count times a billion never overflows.
    return n / rate_hz * ns_per_second + n % rate_hz * ns_per_second / rate_hz;
}

std::int64_t sample_utc_seconds(std::int64_t utc_ns, std::int64_t first_sample, int rate_hz) {
    std::int64_t ns = utc_ns + sample_offset_ns(first_sample, rate_hz);
    return ns >= 0 ? ns / ns_per_second : -((-ns + ns_per_second - 1) / ns_per_second);
}

std::string transcript_line(std::int64_t utc_seconds, const ::reader::Line &line) {
    return iso_utc(utc_seconds) + " " + ::reader::speed_name(line.speed) + " " +
           std::to_string(std::lround(line.centre_hz)) + " " + line.text;
}

bool TranscriptOutput::open(const std::string &path, const Watches &watches, std::string &error) {
    std::lock_guard lock(mutex_);
    watches_ = watches;
    path_ = path;
    if (path.empty()) return true;
    if (path == "-") {
        file_.open_stdout();
        return true;
    }
    if (!file_.open(path, LineFile::Mode::append)) {
        error = "cannot write --transcript " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void TranscriptOutput::close() {
    std::lock_guard lock(mutex_);
    if (!file_.is_open()) return;
    if (!file_.close()) {
        std::fprintf(stderr, "mthell: --transcript %s: cannot complete it: %s\n", path_.c_str(),
                     std::strerror(errno ? errno : EIO));
        output_incomplete();
    }
}

void TranscriptOutput::failed(int error) {
    if (path_ == "-" && error == EPIPE)
        std::fprintf(stderr, "mthell: --transcript -: standard output was closed; the rest is not "
                             "written\n");
    else
        std::fprintf(stderr,
                     "mthell: --transcript %s: cannot write it: %s; the rest is not written\n",
                     path_.c_str(), std::strerror(error));
    output_incomplete();
}

void TranscriptOutput::write(const std::vector<::reader::Line> &lines, std::int64_t utc_ns,
                             int rate_hz) {
    std::lock_guard lock(mutex_);
    for (const ::reader::Line &line : lines) {
        std::int64_t line_ns = utc_ns + sample_offset_ns(line.first_sample, rate_hz);
        std::string text =
            transcript_line(sample_utc_seconds(utc_ns, line.first_sample, rate_hz), line);
        if (file_.is_open() && !file_.write_line(text)) failed(file_.error());
        outputs::line_read(line_ns, utc_ns + sample_offset_ns(line.last_sample, rate_hz), line);
        watches_.tell(line.text, text);
    }
}

} // namespace host::reading
