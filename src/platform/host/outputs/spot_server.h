// --spots [ADDRESS:]PORT: a telnet server in the DX-cluster convention. A client is asked
// for its call sign ("Please enter your callsign:"), then gets every spot as a DX line.
// What a client sends after its call sign is ignored; a client that does not read is
// dropped once its backlog is full, and never holds up the others or the station.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/host/outputs/sink.h"

namespace host::outputs {

struct SpotServerLimits {
    std::size_t clients = 32;             // one more is told the server is full
    std::size_t backlog_bytes = 64 << 10; // unsent to one client: past it the client is dropped
    std::chrono::milliseconds login_wait{120'000}; // for the call sign, then closed
    std::size_t queue_spots = 4096;                // spots taken and not yet handed to the clients
};

// Listens on address:port (127.0.0.1 unless the text gives an address); nullptr with a
// one-line reason in error when the text is not an address and port, or the port cannot
// be had. Takes the "spot" events.
std::shared_ptr<Sink> open_spot_server(const std::string &address_and_port, std::string &error,
                                       const SpotServerLimits &limits = {});

} // namespace host::outputs
