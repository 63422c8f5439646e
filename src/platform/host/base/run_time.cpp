/*
 * Gives the run's time as UTC, from the host's clock or from a start date plus the machine's
 * virtual clock, and formats it as text. set_virtual_start must come before the first virtual
 * reading, or times count from 1970. The calendar functions work on plain numbers and share no
 * state.
 */
#include "platform/host/base/run_time.h"

#include <ctime>

#include "platform/machine/machine.h"

namespace host {

namespace {

std::int64_t virtual_start = 0; // UTC seconds at the virtual clock's zero

std::string format_utc(std::int64_t seconds, const char *format) {
    std::time_t t = std::time_t(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[64];
    std::size_t n = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, n);
}

} // namespace

void set_virtual_start(std::int64_t day, int seconds_of_day, bool utc) {
    std::int64_t given = day * 86400 + seconds_of_day;
    if (utc) {
        virtual_start = given;
        return;
    }
    // The same wall-clock reading in the local zone: broken down as if UTC, then read
    // back by mktime as local time (daylight saving as the zone has it on that date).
    std::time_t t = std::time_t(given);
    std::tm parts{};
    gmtime_r(&t, &parts);
    // A negative value makes mktime work out daylight saving itself; gmtime_r left it at 0,
    // meaning none.
    parts.tm_isdst = -1;
    std::time_t local = std::mktime(&parts);
    // When mktime fails with -1, the given reading is kept as if it were UTC.
    virtual_start = local == std::time_t(-1) ? given : std::int64_t(local);
}

std::int64_t run_utc_seconds() {
    machine::Machine &pc = machine::pc();
    if (!pc.clock.is_virtual()) return std::int64_t(std::time(nullptr));
    return virtual_start + pc.clock.now() / machine::ns_per_second;
}

std::int64_t run_utc_ns() {
    machine::Machine &pc = machine::pc();
    if (!pc.clock.is_virtual()) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return std::int64_t(now.tv_sec) * machine::ns_per_second + now.tv_nsec;
    }
    return virtual_start * machine::ns_per_second + pc.clock.now();
}

// Counts years from March, so the leap day falls last, in 400-year eras of 146097 days. For
// 1970-01-01 the year becomes 1969, era 4, year 369 of it, day 306: 584388 + 135080 - 719468 = 0.
std::int64_t days_from_civil(int year, unsigned month, unsigned day) {
    year -= month <= 2;
    std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    unsigned year_of_era = unsigned(year - era * 400);
    unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + std::int64_t(day_of_era) - 719468;
}

bool date_exists(unsigned year, unsigned month, unsigned day) {
    static const unsigned month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is checked before it indexes the table. 2100-02-29 fails, as 2100 is not divisible
    // by 400.
    return year >= 1970 && month >= 1 && month <= 12 && day >= 1 &&
           day <= month_days[month - 1] + (month == 2 && leap);
}

std::string iso_utc(std::int64_t seconds) {
    return format_utc(seconds, "%Y-%m-%dT%H:%M:%SZ");
}

std::string compact_utc(std::int64_t seconds) {
    return format_utc(seconds, "%Y%m%dT%H%M%SZ");
}

std::string compact_utc_minute(std::int64_t seconds) {
    return format_utc(seconds, "%Y%m%dT%H%MZ");
}

} // namespace host
