// What the page's WebSocket carries, seen from the server: a source opens one stream per
// client, and the client's sender asks the stream for its next message. A stream coalesces:
// a client that is slow to take its messages gets the latest state when it asks, never a
// backlog, so what a stream holds for a client is bounded whatever the client does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace host::web {

struct Message {
    bool binary = true; // a binary frame, else a text frame (UTF-8)
    std::vector<std::uint8_t> bytes;
};

class Stream {
  public:
    virtual ~Stream() = default;
    // Waits at most `wait` for something new for this client and puts it in `out`. The
    // first call gives the whole state (the screen, its palette). False when nothing came
    // in that time, or the stream was closed.
    virtual bool next(Message &out, std::chrono::milliseconds wait) = 0;
    // Wakes a sender waiting in next(): it returns false from then on.
    virtual void close() = 0;
    // For a server that does not wait in next(): `ready` is called, from any thread and
    // without the stream's locks held, whenever next() would now give something it had
    // not before. Set once, before the first next(). True when the stream calls it; a
    // stream that does not is asked again at least every 50 ms.
    virtual bool set_ready(std::function<void()> ready) {
        (void)ready;
        return false;
    }
    // What the client sent (a text or binary frame's payload). Junk is ignored; false
    // asks the server to close the connection.
    virtual bool received(const std::uint8_t *data, std::size_t size) {
        (void)data;
        (void)size;
        return true;
    }
};

class StreamSource {
  public:
    virtual ~StreamSource() = default;
    virtual std::unique_ptr<Stream> open() = 0;
};

} // namespace host::web
