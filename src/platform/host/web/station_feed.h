// What the station's page and its scripts read of the event stream: one outputs sink that
// keeps the last transcript lines of the run, the newest PNG written, and hands every event
// to the /events clients. take() never waits for a client: each has a bounded queue, and a
// client that lets it fill is dropped (counted, said once on standard error, traced). A
// client gets the run's start event first, whenever it came.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "platform/host/outputs/sink.h"

namespace host::web {

class StationFeed : public outputs::Sink {
  public:
    static constexpr std::size_t transcript_lines = 1000;
    static constexpr std::size_t client_queue = 1000; // events waiting for one /events client

    explicit StationFeed(std::size_t queue = client_queue) : queue_limit_(queue) {}

    void take(const outputs::Event &event) override;
    void finish() override; // the clients get what is queued for them, then their end

    // The last lines, each ended by a newline, as the transcript file has them.
    std::string transcript() const;
    // The newest grab written this run, else the newest picture; empty when none yet.
    std::string latest_png() const;

    // One /events client: what the stream says after it came, as text/event-stream records.
    class Client {
      public:
        // The next record, or an empty text when none is waiting. False once the client is
        // to end: the stream finished (and all was taken) or it was dropped.
        bool next(std::string &record);
        bool dropped() const;

      private:
        friend class StationFeed;
        StationFeed *feed_ = nullptr;
        std::deque<std::string> queue_;
        bool dropped_ = false;
    };
    std::shared_ptr<Client> subscribe();
    void unsubscribe(const std::shared_ptr<Client> &client);
    std::size_t dropped_clients() const;
    // Called, from the thread that gave the event and without the feed's lock held, after
    // each event and at the end: a server that does not wait in next() learns there is
    // something to hand out. Set before the first event.
    void set_wake(std::function<void()> wake);

  private:
    void wake();

    std::size_t queue_limit_;
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::string latest_grab_, latest_picture_;
    std::string start_; // the run's start event, the first thing each client gets
    std::list<std::shared_ptr<Client>> clients_;
    std::size_t dropped_ = 0;
    bool finished_ = false;
    std::function<void()> wake_;
};

} // namespace host::web
