/*
 * Delivers events to an MQTT broker from a thread of its own, so that the caller only queues.
 * take() appends to a bounded queue; run() connects, publishes from the queue with QoS 1 and
 * removes an event only once it and all before it are acknowledged. A lost connection starts the
 * sending again from the front of the queue, so an event may arrive twice. The mosquitto client is
 * used on that thread alone, and mutex_ guards what take() and finish() share with it. finish()
 * must come last: it gives the thread a limited time to empty the queue.
 */
#include "platform/host/outputs/mqtt_sink.h"

#include <mosquitto.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/host/outputs/mqtt_url.h"
#include "platform/host/base/exit.h"
#include "platform/host/base/trace.h"

namespace host::outputs {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Given to the library, whose pings go out from mosquitto_loop_misc(); idle_poll_ms must stay well
// below it, or they would be late.
constexpr int keepalive_s = 30;
// Events published and not yet acknowledged, at most: enough to keep a broker across a
// network busy, few enough that a connection lost sends little twice.
constexpr std::size_t window_events = 200;
// The waits between attempts run 1, 2, 4, 8, 16, 30, 30 seconds and so on, until a login is
// accepted.
constexpr seconds first_backoff{1};
constexpr seconds longest_backoff{30};
// A broker that takes the connection but says nothing (or a host that drops the packets).
constexpr seconds connect_time_limit{10};
// At exit: what the queue holds goes out, then "offline", within this.
constexpr seconds finish_time_limit{4};
// Nothing to send: the thread wakes only for the keepalive's ping.
constexpr int idle_poll_ms = 5000;
// A TLS record may hold more than one packet, which poll() no longer sees once the first
// is read: while acknowledgements are awaited over TLS the thread looks again this often.
constexpr int tls_busy_poll_ms = 50;
constexpr const char *system_certificates = "/etc/ssl/certs";

// An event acknowledged ahead of an earlier one stays queued with acked set, because places in the
// queue are worked out from event numbers and only the front may leave.
struct Queued {
    std::string topic;
    std::string json;
    bool acked = false;
};

// saved_errno must be taken right after the failing call, since later calls may change errno; it
// counts only for MOSQ_ERR_ERRNO.
std::string reason(int rc, int saved_errno) {
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        return std::strerror(saved_errno);
    case MOSQ_ERR_CONN_LOST:
        return "the connection was closed";
    case MOSQ_ERR_KEEPALIVE:
        return "it stopped answering";
    case MOSQ_ERR_EAI:
        return "its name cannot be looked up";
    case MOSQ_ERR_TLS:
        return "TLS failed (its certificate is not signed by one the system trusts, or not for "
               "its name)";
    case MOSQ_ERR_PROTOCOL:
        return "it broke the MQTT protocol";
    default:
        return mosquitto_strerror(rc);
    }
}

// A broker's answer to the login (MQTT 3.1.1 CONNACK codes).
std::string refusal(int code) {
    switch (code) {
    case 1:
        return "it does not speak MQTT 3.1.1";
    case 2:
        return "it refuses the client's id";
    case 3:
        return "it is unavailable";
    case 4:
        return "bad user name or password";
    case 5:
        return "not authorised";
    default:
        return "refusal " + std::to_string(code);
    }
}

class MqttSink : public Sink {
  public:
    MqttSink(MqttUrl url, std::string password, bool has_password, std::size_t capacity)
        : url_(std::move(url)), password_(std::move(password)), has_password_(has_password),
          capacity_(capacity), status_topic_(url_.topic + "/status") {
        // MQTT 3.1.1 obliges a broker to take ids of up to 23 bytes, not longer ones. The process
        // id stands before the name so that the cut falls on the name, and two runs on one machine
        // still differ.
        client_id_ = ("mthell-" + std::to_string(getpid()) + "-" + machine_name()).substr(0, 23);
    }

    bool start(std::string &error) {
        // The thread sleeps in poll() on this descriptor beside the socket. Wakes that come before
        // it reads add up in one counter, and a single read clears them all.
        wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd_ < 0) {
            error = std::string("--mqtt: ") + std::strerror(errno);
            return false;
        }
        thread_ = std::thread([this] { run(); });
        return true;
    }

    // The stream's lock is held: queue it, wake the thread when it can send it, and return.
    void take(const Event &event) override {
        bool wake = false, said_full = false;
        {
            std::lock_guard lock(mutex_);
            // Once the last report is made, a late event is ignored: it would be neither sent nor
            // counted.
            if (finished_) return;
            // The queue also holds events sent but not yet acknowledged, so these use up capacity_
            // too. When it is full the new event is dropped and the older ones are kept.
            if (queue_.size() >= capacity_) {
                ++dropped_stretch_;
                if (!drop_said_) drop_said_ = said_full = true;
            } else {
                // The first event that fits again ends the stretch, so the trace has one count for
                // each run of drops.
                if (dropped_stretch_) trace_dropped_locked();
                queue_.push_back({url_.topic + "/" + event.name, event.json});
                // Away from the broker there is nothing to send, so the thread is left asleep.
                // While connected, ten events taken before it wakes cost one write to the eventfd,
                // not ten.
                wake = connected_ && !wake_pending_;
                if (wake) wake_pending_ = true;
            }
        }
        // Said once in a run, as drop_said_ is not cleared, and outside mutex_, so that a slow
        // standard error does not hold up the thread.
        if (said_full) {
            std::fprintf(stderr,
                         "mthell: --mqtt: the queue of %zu events for the broker at %s is full; "
                         "the events that do not fit are dropped and counted in the trace\n",
                         capacity_, url_.where().c_str());
            output_incomplete();
        }
        if (wake) wake_thread();
    }

    void finish() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_thread();
        std::unique_lock lock(mutex_);
        // The thread keeps to finish_time_limit itself; a name lookup that hangs is the one
        // wait it cannot cut short, and the exit does not wait for it.
        bool done =
            done_cv_.wait_for(lock, finish_time_limit + seconds(2), [this] { return done_; });
        // report() below locks mutex_ itself, and the mutex is not recursive.
        lock.unlock();
        if (done)
            thread_.join();
        else
            thread_.detach();
        // Does nothing when the thread has already made its report; it speaks only for a thread
        // left behind.
        report("the broker at " + url_.where() + " did not answer in time");
    }

  private:
    // waiting: no client exists, and the next attempt is due at next_attempt_. connecting: an
    // attempt is under way and the login is not answered. connected: the login was accepted and
    // events may be published.
    enum class State { waiting, connecting, connected };

    void wake_thread() {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
    }

    // The caller holds mutex_.
    void trace_dropped_locked() {
        trace("mqtt-dropped", "%zu", dropped_stretch_);
        dropped_stretch_ = 0;
    }

    // ---- The thread.

    void run() {
        pthread_setname_np(pthread_self(), "mqtt");
        bool stopping = false, tried_at_stop = false;
        Clock::time_point stop_deadline{};
        for (;;) {
            Clock::time_point now = Clock::now();
            if (!stopping) {
                // The time limit starts when the thread first sees the request, and is not moved
                // by later passes.
                std::lock_guard lock(mutex_);
                stopping = stopping_;
                if (stopping) stop_deadline = now + finish_time_limit;
            }
            if (stopping) {
                // One more try when the broker is away, then nothing more than the time allows.
                if (state_ == State::waiting && !tried_at_stop && !queue_empty()) {
                    tried_at_stop = true;
                    connect();
                }
                if (state_ == State::waiting || now >= stop_deadline) break;
                // An empty queue means that every accepted event was acknowledged, not merely
                // sent.
                if (state_ == State::connected && queue_empty()) {
                    go_offline(stop_deadline);
                    break;
                }
            } else if (state_ == State::waiting && now >= next_attempt_) {
                connect();
            }
            if (state_ == State::connecting && now - attempt_started_ >= connect_time_limit)
                lost("no answer within " + std::to_string(connect_time_limit.count()) + " s");
            // Sending comes before the wait, so that events queued during the last pass, or before
            // a login just accepted, do not sit through another poll.
            send_what_fits();
            wait_and_run(stopping ? stop_deadline : Clock::time_point::max());
        }
        // Still connected here means that time ran out. The client is destroyed without a
        // DISCONNECT, so a broker that had accepted the login publishes the will, "offline".
        if (mosq_) drop_connection();
        // connected() clears why_away_, so an empty one means that no failure has followed the
        // last login.
        report(why_away_.empty() ? "the time at exit ran out" : why_away_);
        // Set last, after the report: finish() may return as soon as it sees done_, and the
        // process may then end.
        std::lock_guard lock(mutex_);
        done_ = true;
        done_cv_.notify_all();
    }

    bool queue_empty() {
        std::lock_guard lock(mutex_);
        return queue_.empty();
    }

    void connect() {
        attempt_started_ = Clock::now();
        // Each attempt gets a new client with a clean session. Nothing is left to the broker or
        // the library to remember; what must be sent again is known from queue_.
        mosq_ = mosquitto_new(client_id_.c_str(), true, this);
        if (!mosq_) {
            lost(std::strerror(errno));
            return;
        }
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // The callbacks run inside the library's loop calls, so they only note what came.
        // answers() acts on it afterwards, when destroying the client no longer pulls it from
        // under the library.
        mosquitto_connect_callback_set(mosq_, [](mosquitto *, void *self, int rc) {
            static_cast<MqttSink *>(self)->connack_ = rc;
        });
        mosquitto_publish_callback_set(mosq_, [](mosquitto *, void *self, int mid) {
            static_cast<MqttSink *>(self)->acks_.push_back(mid);
        });
        // The will travels in the login itself and so must be set before connecting. 7 is the
        // length of "offline"; it is sent with QoS 1 and retained, so later subscribers see it
        // too.
        mosquitto_will_set(mosq_, status_topic_.c_str(), 7, "offline", 1, true);
        if (!url_.user.empty())
            mosquitto_username_pw_set(mosq_, url_.user.c_str(),
                                      has_password_ ? password_.c_str() : nullptr);
        // The two beyond the window leave room for the "online" and "offline" messages, which need
        // acknowledging as well but are not counted in in_flight_: 200 + 2 = 202.
        mosquitto_max_inflight_messages_set(mosq_, unsigned(window_events) + 2);
        int rc = MOSQ_ERR_SUCCESS;
        if (url_.tls)
            rc = mosquitto_tls_set(mosq_, nullptr, system_certificates, nullptr, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_connect_async(mosq_, url_.host.c_str(), url_.port, keepalive_s);
        int saved_errno = errno;
        state_ = State::connecting;
        // -1: no answer yet; 0: login accepted; above 0: the broker's refusal code.
        connack_ = -1;
        if (rc != MOSQ_ERR_SUCCESS) lost(reason(rc, saved_errno));
    }

    // Publishes the queue's events not yet sent on this connection, in order, as far as the
    // window allows.
    void send_what_fits() {
        while (state_ == State::connected && in_flight_.size() < window_events) {
            Queued item;
            std::uint64_t seq;
            {
                // The lock covers only the copy, so take() does not wait while the library
                // publishes. sent_ moves on before the publish; if that fails, lost() puts it back
                // to 0 and the event is sent again.
                std::lock_guard lock(mutex_);
                if (sent_ >= queue_.size()) return;
                // With front_seq_ 40 and sent_ 3 this is event 43. The number stays true when
                // events leave the front, which a place in the queue would not.
                seq = front_seq_ + sent_;
                item = queue_[sent_++];
            }
            // After a reconnection sent_ starts from 0 and meets events acknowledged out of order
            // on an earlier connection; they are passed over.
            if (item.acked) continue;
            int mid = 0;
            int rc = mosquitto_publish(mosq_, &mid, item.topic.c_str(), int(item.json.size()),
                                       item.json.data(), 1, false);
            if (rc != MOSQ_ERR_SUCCESS) {
                lost(reason(rc, errno));
                return;
            }
            // The acknowledgement cannot be missed: it is read only in wait_and_run(), later on
            // this same thread.
            in_flight_[mid] = seq;
        }
    }

    // One poll of the socket and the wake, then what the library has to do.
    void wait_and_run(Clock::time_point deadline) {
        // The wait ends at the earliest of the caller's deadline, the next attempt or the
        // connection's time limit, whichever apply in this state.
        Clock::time_point now = Clock::now();
        Clock::time_point until = deadline;
        int socket = mosq_ ? mosquitto_socket(mosq_) : -1;
        if (state_ == State::waiting) until = std::min(until, next_attempt_);
        if (state_ == State::connecting)
            until = std::min(until, attempt_started_ + connect_time_limit);
        if (state_ == State::connected) {
            int ms = url_.tls && !in_flight_.empty() ? tls_busy_poll_ms : idle_poll_ms;
            until = std::min(until, now + milliseconds(ms));
        }
        // Rounded up: 0.4 ms left becomes 1, where 0 would make the loop spin until the time is
        // reached. A time already past gives 0.
        long timeout =
            std::max<long>(0, long(std::chrono::ceil<milliseconds>(until - now).count()));
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {socket, POLLIN, 0}};
        // Asked for only when the library has something to write; a socket is nearly always
        // writable, and poll() would return at once each time.
        if (socket >= 0 && mosquitto_want_write(mosq_)) fds[1].events |= POLLOUT;
        int n = poll(fds, socket >= 0 ? 2 : 1, int(std::min<long>(timeout, idle_poll_ms)));
        if (n > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t r = read(wake_fd_, &count, sizeof count);
            // Cleared after the read. The other way round, the read could swallow a wake written
            // in between and leave wake_pending_ set, and take() would then wake nobody. An event
            // queued just before the clearing needs no wake, as the loop goes on to
            // send_what_fits().
            std::lock_guard lock(mutex_);
            wake_pending_ = false;
        }
        if (!mosq_) return;
        int rc = MOSQ_ERR_SUCCESS;
        // A hang-up or an error also goes to the read, where the library finds out the reason.
        if (socket >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            rc = mosquitto_loop_read(mosq_, 1);
        if (rc == MOSQ_ERR_SUCCESS && socket >= 0 && (fds[1].revents & POLLOUT))
            rc = mosquitto_loop_write(mosq_, 1);
        // Runs on each pass, traffic or not, because the keepalive is handled here.
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);
        int saved_errno = errno;
        // Comes before the error is acted on, so that acknowledgements read just before the
        // connection broke still count and those events are not sent again. A refused login leaves
        // mosq_ null, which skips the lost() below.
        answers();
        if (rc != MOSQ_ERR_SUCCESS && mosq_) {
            // A login refused is followed by the broker closing the connection: the
            // refusal is the reason.
            lost(reason(rc == MOSQ_ERR_NO_CONN ? MOSQ_ERR_CONN_LOST : rc, saved_errno));
        }
    }

    // What the broker said during the library's last calls.
    void answers() {
        if (connack_ > 0) {
            lost_login(connack_);
            return;
        }
        if (connack_ == 0 && state_ == State::connecting) connected();
        if (acks_.empty()) return;
        std::lock_guard lock(mutex_);
        for (int mid : acks_) {
            auto at = in_flight_.find(mid);
            // Not an event: the acknowledgement of "online", which is ignored, or of "offline",
            // for which go_offline() waits.
            if (at == in_flight_.end()) {
                if (mid == offline_mid_) offline_acked_ = true;
                continue;
            }
            // Event 43 with front_seq_ 40 is at place 3.
            std::uint64_t index = at->second - front_seq_;
            in_flight_.erase(at);
            if (index < queue_.size()) queue_[index].acked = true;
        }
        acks_.clear();
        // If 41 is acknowledged before 40, nothing leaves; when 40 follows, both go. With sent_ 5
        // and front_seq_ 40 that gives 3 and 42, so sent_ still points at the same next event.
        while (!queue_.empty() && queue_.front().acked) {
            queue_.pop_front();
            ++front_seq_;
            --sent_;
        }
    }

    void connected() {
        state_ = State::connected;
        connack_ = -1;
        // Only an accepted login resets the wait; a broker that takes connections but refuses the
        // login is tried ever less often.
        backoff_ = first_backoff;
        int mid = 0;
        // Retained, it replaces an "offline" left on the topic by an earlier will or exit.
        mosquitto_publish(mosq_, &mid, status_topic_.c_str(), 6, "online", 1, true);
        std::size_t waiting;
        {
            // From here take() wakes the thread. What was queued before goes out from
            // send_what_fits() later in the loop.
            std::lock_guard lock(mutex_);
            connected_ = true;
            waiting = queue_.size();
        }
        if (away_said_) {
            std::fprintf(stderr,
                         "mthell: --mqtt: the broker at %s answers; %zu events waiting go out\n",
                         url_.where().c_str(), waiting);
            trace("mqtt-back", "%zu", waiting);
        } else {
            trace("mqtt-connected", "%s", url_.where().c_str());
        }
        away_said_ = login_said_ = false;
        why_away_.clear();
    }

    void lost_login(int code) {
        std::string why = refusal(code);
        // Kept apart from away_said_: a broker first reported as not answering, which then answers
        // but refuses the login, is worth a second message. Repeated refusals stay quiet until a
        // login succeeds.
        if (!login_said_) {
            login_said_ = true;
            std::string as = url_.user.empty() ? "an anonymous login" : "the login as " + url_.user;
            std::string hint;
            if (url_.user.empty())
                hint = std::string(" (give mqtt://USER@HOST, and the password in ") +
                       mqtt_password_variable + ")";
            else if (code == 4 || code == 5)
                hint = std::string(" (the password is read from ") + mqtt_password_variable + ")";
            std::fprintf(stderr,
                         "mthell: --mqtt: the broker at %s refuses %s: %s%s; events wait, up to "
                         "%zu, and go out when it takes them\n",
                         url_.where().c_str(), as.c_str(), why.c_str(), hint.c_str(), capacity_);
            away_said_ = true;
            trace("mqtt-lost", "login refused: %s", why.c_str());
        }
        why_away_ = "it refuses the login: " + why;
        drop_connection();
        wait_before_trying_again();
    }

    void lost(const std::string &why) {
        // One message for each absence, however many attempts fail; connected() clears the flag.
        if (!away_said_) {
            away_said_ = true;
            // Must be read before drop_connection() changes state_. A broker that took a login
            // earlier in the run "went away"; one that never did "does not answer".
            bool was_connected = state_ == State::connected || ever_connected_;
            std::fprintf(stderr,
                         "mthell: --mqtt: the broker at %s %s: %s; events wait, up to %zu, and go "
                         "out when it answers\n",
                         url_.where().c_str(), was_connected ? "went away" : "does not answer",
                         why.c_str(), capacity_);
            trace("mqtt-lost", "%s", why.c_str());
        }
        why_away_ = why;
        // There is no client when mosquitto_new() itself failed.
        if (mosq_) drop_connection();
        wait_before_trying_again();
    }

    void drop_connection() {
        if (state_ == State::connected) ever_connected_ = true;
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        state_ = State::waiting;
        connack_ = -1;
        // The message ids belong to the destroyed client, and a new one may give out the same
        // numbers. The acked marks in queue_ are kept.
        acks_.clear();
        in_flight_.clear();
        std::lock_guard lock(mutex_);
        connected_ = false;
        sent_ = 0; // what was not acknowledged is sent again, in order
    }

    void wait_before_trying_again() {
        // The present wait is used first and doubled for next time; 16 s doubles to 32, cut to 30.
        next_attempt_ = Clock::now() + backoff_;
        backoff_ = std::min(backoff_ * 2, longest_backoff);
    }

    // At exit with everything acknowledged: "offline", retained, then a clean disconnection
    // (which the will does not follow).
    void go_offline(Clock::time_point deadline) {
        // The id is kept so that answers() can tell this acknowledgement from the others.
        mosquitto_publish(mosq_, &offline_mid_, status_topic_.c_str(), 7, "offline", 1, true);
        while (mosq_ && !offline_acked_ && Clock::now() < deadline)
            wait_and_run(deadline);
        // wait_and_run() may have lost the connection and destroyed the client.
        if (!mosq_) return;
        mosquitto_disconnect(mosq_);
        // mosquitto_disconnect() may leave bytes unsent, and destroying the client would discard
        // them. The short polls let the deadline be checked between writes.
        while (mosq_ && mosquitto_want_write(mosq_) && Clock::now() < deadline) {
            pollfd fd{mosquitto_socket(mosq_), POLLOUT, 0};
            if (fd.fd < 0 || poll(&fd, 1, 100) < 0) break;
            if (mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS) break;
        }
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        state_ = State::waiting;
    }

    // Once, at exit: what the queue still holds was not delivered.
    void report(const std::string &why) {
        std::size_t undelivered;
        {
            std::lock_guard lock(mutex_);
            // Both the thread and finish() come here; the first one reports and the other returns.
            if (finished_) return;
            finished_ = true;
            if (dropped_stretch_) trace_dropped_locked();
            undelivered = queue_.size();
        }
        if (undelivered == 0) return;
        std::fprintf(stderr,
                     "mthell: --mqtt: %zu events were not delivered to the broker at %s: %s\n",
                     undelivered, url_.where().c_str(), why.c_str());
        trace("mqtt-undelivered", "%zu", undelivered);
        output_incomplete();
    }

    // These, and client_id_, are set before the thread starts and not changed after, so both sides
    // read them without the lock. url_ must stay declared before status_topic_, which is built
    // from it.
    const MqttUrl url_;
    const std::string password_;
    const bool has_password_;
    const std::size_t capacity_;
    const std::string status_topic_;
    std::string client_id_;
    int wake_fd_ = -1;
    std::thread thread_;

    // Shared with take() and finish(), under mutex_.
    std::mutex mutex_;
    std::condition_variable done_cv_;
    std::deque<Queued> queue_;    // in order; leaves from the front once acknowledged
    std::uint64_t front_seq_ = 0; // the number of queue_.front() among all events queued
    std::size_t sent_ = 0;        // queue_[0, sent_) published on this connection
    // connected_ repeats for take() what state_ says, as state_ belongs to the thread. done_ means
    // that the thread has finished its work, finished_ that the last report was made, by whichever
    // side.
    bool connected_ = false, wake_pending_ = false, stopping_ = false, done_ = false;
    bool finished_ = false, drop_said_ = false;
    std::size_t dropped_stretch_ = 0;

    // The thread's own.
    mosquitto *mosq_ = nullptr;
    State state_ = State::waiting;
    Clock::time_point next_attempt_{}, attempt_started_{};
    seconds backoff_ = first_backoff;
    int connack_ = -1;
    std::vector<int> acks_;
    std::unordered_map<int, std::uint64_t> in_flight_; // message id -> event number
    int offline_mid_ = -1;
    bool offline_acked_ = false;
    bool away_said_ = false, login_said_ = false, ever_connected_ = false;
    std::string why_away_;
};

} // namespace

// Fails only for a bad URL or when the eventfd cannot be made. A broker that is away is no error
// here: the thread keeps trying while events queue.
std::shared_ptr<Sink> open_mqtt_sink(const std::string &text, std::size_t queue_events,
                                     std::string &error) {
    MqttUrl url;
    if (!parse_mqtt_url(text, machine_name(), url, error)) return nullptr;
    static std::once_flag library;
    // The library must be set up before its first use, and once is enough for any number of sinks.
    std::call_once(library, [] { mosquitto_lib_init(); });
    const char *password = url.user.empty() ? nullptr : std::getenv(mqtt_password_variable);
    // A variable that is set but empty counts as a password, unlike one that is missing. A
    // capacity of 0 would drop every event, so it is raised to 1.
    auto sink = std::make_shared<MqttSink>(url, password ? password : "", password != nullptr,
                                           std::max<std::size_t>(queue_events, 1));
    if (!sink->start(error)) return nullptr;
    return sink;
}

} // namespace host::outputs
