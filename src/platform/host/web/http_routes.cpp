/*
 * Sorts a request by method and path and either fills in a complete response or names the endpoint
 * the server must handle itself. Checks run from the narrowest to the widest: bad paths, the
 * WebSocket, methods, built-in page files, then the station's data and pictures, with 404 for what
 * is left. The response is filled in only when Route::answer is returned.
 */
#include "platform/host/web/http_routes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "platform/host/web/page_assets.h"
#include "platform/host/web/picture_files.h"

namespace host::web {

namespace {

Response text(int status, std::string body, const char *allow = nullptr) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.allow = allow;
    return r;
}

// The whole file as it is now; a file cut short while it is read is sent as it was.
Response png_file(int fd) {
    struct stat st;
    // Takes over the descriptor: once past this check, both ways out close it. A negative one,
    // from a failed open, becomes a 404.
    if (fd < 0) return text(404, "no such picture\n");
    if (fstat(fd, &st) != 0) {
        close(fd);
        return text(404, "no such picture\n");
    }
    Response r;
    r.type = "image/png";
    r.body.resize(std::size_t(st.st_size));
    std::size_t at = 0;
    while (at < r.body.size()) {
        ssize_t n = read(fd, r.body.data() + at, r.body.size() - at);
        // A signal can interrupt the read before any data came, so it is tried again; end of file
        // or another error ends the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += std::size_t(n);
    }
    close(fd);
    // If fstat gave 1000 bytes but only 600 could be read, the body shrinks to 600 and carries no
    // zero padding.
    r.body.resize(at);
    return r;
}

} // namespace

Route route(const WebConfig &config, bool has_screen, const std::string &method,
            const std::string &path, bool upgrade, Response &response) {
    bool head = method == "HEAD";
    // Tested before any route, because a C string made from the path would end at the NUL.
    if (path.find('\0') != std::string::npos) {
        response = text(400, "a bad path\n");
        return Route::answer;
    }
    if (path == "/screen") {
        if (method != "GET" || !upgrade) {
            response = text(400, "/screen is a WebSocket\n");
        } else if (!has_screen) {
            response = text(404, "this station serves no screen\n");
        } else {
            return Route::screen;
        }
        return Route::answer;
    }
    // Past this block and the next only GET and HEAD remain, so the routes below need not look at
    // the method.
    if (method == "POST") {
        if (path == "/key") return Route::key;
        response = text(405, "only GET and HEAD here\n", "GET, HEAD");
        return Route::answer;
    }
    if (method != "GET" && !head) {
        response = text(405, "method not allowed\n", path == "/key" ? "POST" : "GET, HEAD");
        return Route::answer;
    }
    if (path == "/key") {
        response = text(405, "keys are POSTed\n", "POST");
        return Route::answer;
    }
    // Only single-part names are looked up: "/state" is tried as a page file first and falls
    // through when there is none, while "/pictures/a.png" skips the lookup.
    if (path == "/" || (path.size() > 1 && path.find('/', 1) == std::string::npos)) {
        std::string name = path == "/" ? "index.html" : path.substr(1);
        if (const PageAsset *asset = page_asset(name)) {
            response.status = 200;
            // The response keeps a pointer, not a copy, so the content type's text must outlive
            // it.
            response.type = asset->content_type;
            response.body.assign(reinterpret_cast<const char *>(asset->bytes), asset->size);
            return Route::answer;
        }
    }
    if (path == "/state") {
        nlohmann::json s = {{"version", MTHELL_VERSION},
                            {"source", config.source},
                            {"keys", config.keys},
                            {"screen", has_screen}};
        response = text(200, s.dump());
        response.type = "application/json";
    } else if (path == "/transcript") {
        response = text(200, config.feed ? config.feed->transcript() : "");
    } else if (path == "/events") {
        if (config.feed) return Route::events;
        response = text(404, "no events\n");
    } else if (path == "/latest.png") {
        int fd = config.feed ? open_written_png(config.feed->latest_png()) : -1;
        response = fd < 0 ? text(404, "no picture yet\n") : png_file(fd);
    } else if (path == "/pictures/" || path == "/pictures") {
        response = text(200, picture_list_json(config.png_dir));
        response.type = "application/json";
    } else if (path.rfind("/pictures/", 0) == 0) {
        // The prefix is 10 characters long, so "/pictures/a.png" asks for "a.png".
        response = png_file(open_picture(config.png_dir, path.substr(10)));
    } else {
        response = text(404, "no such page\n");
    }
    return Route::answer;
}

} // namespace host::web
