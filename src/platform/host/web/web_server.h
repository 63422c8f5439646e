// --serve: the station's page and its plain endpoints over HTTP, the screen over a
// WebSocket, keys from the page with a token (--serve-keys). The server runs on a thread of
// its own; nothing on the system's or the reader's thread calls into it: the page learns
// of the station through the StationFeed sink and the screen's StreamSource, and its keys
// go to the keyboard buffer through push_key.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/web/station_feed.h"
#include "platform/host/web/stream.h"

namespace host::web {

struct WebConfig {
    std::string address = "127.0.0.1"; // a numeric IPv4 or IPv6 address
    int port = 0;
    std::string png_dir = ".";
    std::string source;                          // the capture, as /state tells it
    bool keys = false;                           // POST /key is open to a request with the token
    std::string token;                           // with keys
    std::function<bool(std::uint16_t)> push_key; // false when the keyboard buffer is full
    std::shared_ptr<StationFeed> feed;
    std::size_t max_clients = 64; // on /screen and /events together; one more gets 503
    std::chrono::milliseconds request_timeout{10'000}; // to send a request, or take a write
    std::chrono::milliseconds keep_alive{15'000};      // a comment to an idle /events client
};

class WebServer {
  public:
    virtual ~WebServer() = default;
    // Closes every client and ends the server's thread; what /events clients had queued
    // (the stop event) is sent first, as far as the clients take it.
    virtual void stop() = 0;
};

// The server listening on config.address:config.port; nullptr with one line in error when
// it cannot listen there. screen may be nullptr: /screen then answers 404.
std::unique_ptr<WebServer> start_web_server(const WebConfig &config, StreamSource *screen,
                                            std::string &error);

} // namespace host::web
