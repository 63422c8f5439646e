// The run's clock as a date, for what the host writes (a recording's date field).
// On the real clock it is the host's time; on the virtual clock the run starts on
// 1970-01-01 at --start-time and its time moves with the machine's.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Whole seconds since 1970-01-01T00:00:00Z on the run's clock, now.
std::int64_t run_utc_seconds();

// 2026-12-22T07:30:12Z
std::string iso_utc(std::int64_t seconds);

} // namespace host
