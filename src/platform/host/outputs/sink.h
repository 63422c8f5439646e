// Where the station's events go: a sink takes each event, in the order they were made, and
// must not wait for anything slow (a sink toward the network queues it, bounded, and says
// what it drops). The stream calls take() with its own lock held, so two sinks never see
// two events in different orders.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace host::outputs {

struct Event {
    std::string name;              // "line", "spot", "start", ...
    nlohmann::ordered_json object; // "time" and "event" first, then its own fields
    std::string json;              // object as one line of text, without a newline
};

class Sink {
  public:
    virtual ~Sink() = default;
    virtual void take(const Event &event) = 0;
    // At exit, after the stop event: what is queued goes out, as far as it can in the time
    // the sink allows itself, and the sink closes.
    virtual void finish() = 0;
};

// Sinks are added at boot, before the system runs; each is finished at exit, after "stop".
void add_sink(std::shared_ptr<Sink> sink);

// The event's time as it is written: 2026-12-22T07:31:05.120Z.
std::string iso_utc_ms(std::int64_t utc_ns);

} // namespace host::outputs
