/*
 * Reads the run's clock, real or virtual, as whole UTC seconds and writes such seconds as ISO 8601
 * text.
 */
#include "platform/host/run/run_time.h"

#include <ctime>

#include "platform/machine/machine.h"

namespace host {

namespace {

std::string format_utc(std::int64_t seconds, const char *format) {
    std::time_t t = std::time_t(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[64];
    std::size_t n = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, n);
}

} // namespace

std::int64_t run_utc_seconds() {
    machine::Machine &pc = machine::pc();
    if (!pc.clock.is_virtual()) return std::int64_t(std::time(nullptr));
    // The fraction is dropped: a start of 27000 s with 12.9 s on the machine's clock gives 27012.
    return std::int64_t(pc.config.start_seconds) + pc.clock.now() / machine::ns_per_second;
}

std::string iso_utc(std::int64_t seconds) {
    return format_utc(seconds, "%Y-%m-%dT%H:%M:%SZ");
}

} // namespace host
