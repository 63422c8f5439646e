// The station's plain HTTP answers, apart from the library that carries them: a request's
// method and path (already decoded once by the library) give a status, a content type and a
// body. /events, /screen and POST /key are the server's own; route() says which.
#pragma once

#include <string>

#include "platform/host/web/web_server.h"

namespace host::web {

struct Response {
    int status = 200;
    const char *type = "text/plain; charset=utf-8";
    std::string body;
    const char *allow = nullptr; // the Allow header of a 405
};

enum class Route { answer, events, screen, key };

// What a request is: an answer of its own (in `response`), or one of the server's long-lived
// or keyed endpoints. `upgrade` is whether it asks for a WebSocket.
Route route(const WebConfig &config, bool has_screen, const std::string &method,
            const std::string &path, bool upgrade, Response &response);

} // namespace host::web
