// --mqtt mqtt://[USER@]HOST[:PORT][/TOPIC] (mqtts:// for TLS): every event published to a
// broker as its JSON on TOPIC/EVENT at QoS 1, TOPIC/status retained "online" while the
// station runs (its will "offline"). The password, when the broker wants one, comes from
// MTHELL_MQTT_PASSWORD. A broker away at start or later costs one warning: events wait in a
// bounded queue, in order, and go out when it is back; what overflows the queue is counted,
// said once and traced ("mqtt-dropped N").
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/host/outputs/sink.h"

namespace host::outputs {

constexpr std::size_t mqtt_queue_events = 10000;

// Connects in the background; nullptr with a one-line reason in error when the URL is not
// one (or carries a password). queue_events: the bound of the queue of events not yet
// acknowledged by the broker.
std::shared_ptr<Sink> open_mqtt_sink(const std::string &url, std::size_t queue_events,
                                     std::string &error);

} // namespace host::outputs
