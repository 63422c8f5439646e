// The run's clock as a date, for what the host writes (a recording's date field, the names
// and text chunks of PNG pictures). On the real clock it is the host's time; on the virtual
// clock the run starts at --start-time (1970-01-01 unless it gives a date), local time or
// UTC as --utc says, and its time moves with the machine's.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Where the virtual clock starts: a date (days since 1970-01-01) and a time of day, in UTC
// when utc, else in the host's local time zone. Called once at boot.
void set_virtual_start(std::int64_t day, int seconds_of_day, bool utc);

// Whole seconds since 1970-01-01T00:00:00Z on the run's clock, now.
std::int64_t run_utc_seconds();
// The same in nanoseconds: for times finer than a second (a transcript line's first column).
std::int64_t run_utc_ns();

// 2026-12-22T07:30:12Z
std::string iso_utc(std::int64_t seconds);

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and whether a date
// from 1970 on is one (a day the month has): for the dates the options and files give.
std::int64_t days_from_civil(int year, unsigned month, unsigned day);
bool date_exists(unsigned year, unsigned month, unsigned day);

// 20261222T073012Z, and 20261222T0730Z to the minute: for file names.
std::string compact_utc(std::int64_t seconds);
std::string compact_utc_minute(std::int64_t seconds);

} // namespace host
