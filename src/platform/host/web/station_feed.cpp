/*
 * Fans each event out to the subscribed clients as text/event-stream records, and keeps what a
 * later reader can ask for: the start record, recent transcript lines and the newest image names.
 * One mutex guards all of it, the clients' queues included. take() fills the queues and then calls
 * the wake callback; a client's next() drains its own queue without waiting for an event. After
 * finish() new events are ignored.
 */
#include "platform/host/web/station_feed.h"

#include <cstdio>

#include "platform/host/base/trace.h"

namespace host::web {

namespace {

std::string text_field(const nlohmann::ordered_json &object, const char *name) {
    auto it = object.find(name);
    if (it == object.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// The transcript file's line for a "line" event: its first second (the event's time without
// the milliseconds), the speed, the centre in whole hertz, the text.
std::string transcript_of(const outputs::Event &event) {
    std::string time = text_field(event.object, "time"); // 2026-12-22T07:31:05.120Z
    std::size_t dot = time.find('.');
    if (dot != std::string::npos) time = time.substr(0, dot) + "Z";
    return time + " " + text_field(event.object, "speed") + " " +
           text_field(event.object, "audio_hz") + " " + text_field(event.object, "text");
}

} // namespace

void StationFeed::take(const outputs::Event &event) {
    // The blank line ends a record, and the JSON has to be a single line, as a line break would
    // cut the data field short.
    std::string record = "event: " + event.name + "\ndata: " + event.json + "\n\n";
    std::size_t newly_dropped = 0, total = 0;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        if (event.name == "start") start_ = record;
        if (event.name == "line") {
            lines_.push_back(transcript_of(event));
            if (lines_.size() > transcript_lines) lines_.pop_front();
        } else if (event.name == "grab") {
            latest_grab_ = text_field(event.object, "file");
        } else if (event.name == "picture") {
            latest_picture_ = text_field(event.object, "file");
        }
        for (const std::shared_ptr<Client> &c : clients_) {
            if (c->dropped_) continue;
            // Tested before the push: with a limit of 1000, the 1001st unread record drops the
            // client. It stays in clients_, marked and with an empty queue, until unsubscribe().
            if (c->queue_.size() >= queue_limit_) {
                c->dropped_ = true;
                c->queue_.clear();
                ++newly_dropped;
                total = ++dropped_;
                continue;
            }
            c->queue_.push_back(record);
        }
    }
    // Outside the locked block, since wake() locks mutex_ itself and a std::mutex is not
    // recursive.
    wake();
    // The two counts are equal just for the first event that drops anyone: two clients at once
    // give 2 and 2, a third one later gives 3 and 1.
    if (newly_dropped) {
        // Said once on standard error; each one traced.
        if (total == newly_dropped)
            std::fprintf(stderr,
                         "mthell: --serve: an /events client that did not read %zu "
                         "events was dropped (more are counted in the trace)\n",
                         queue_limit_);
        host::trace("web-events-dropped", "%zu", total);
    }
}

void StationFeed::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    wake();
}

void StationFeed::set_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void StationFeed::wake() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        wake = wake_;
    }
    // Called on the copy with the lock released, so the callback may itself call into the feed.
    if (wake) wake();
}

std::string StationFeed::transcript() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const std::string &line : lines_)
        text += line + "\n";
    return text;
}

std::string StationFeed::latest_png() const {
    std::lock_guard lock(mutex_);
    return latest_grab_.empty() ? latest_picture_ : latest_grab_;
}

std::shared_ptr<StationFeed::Client> StationFeed::subscribe() {
    auto client = std::make_shared<Client>();
    client->feed_ = this;
    // One lock covers both the start record and the joining, so a start event arriving meanwhile
    // is neither missed nor queued twice.
    std::lock_guard lock(mutex_);
    // A page opened later learns of the run's start all the same.
    if (!start_.empty()) client->queue_.push_back(start_);
    clients_.push_back(client);
    return client;
}

void StationFeed::unsubscribe(const std::shared_ptr<Client> &client) {
    std::lock_guard lock(mutex_);
    clients_.remove(client);
}

std::size_t StationFeed::dropped_clients() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

bool StationFeed::Client::next(std::string &record) {
    record.clear();
    std::lock_guard lock(feed_->mutex_);
    if (dropped_) return false;
    // True with an empty record means nothing yet. The stream's end is told only once the queue is
    // drained, so records queued before finish() still go out.
    if (queue_.empty()) return !feed_->finished_;
    record = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

bool StationFeed::Client::dropped() const {
    std::lock_guard lock(feed_->mutex_);
    return dropped_;
}

} // namespace host::web
