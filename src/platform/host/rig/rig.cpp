#include "platform/host/rig/rig.h"

#include <hamlib/rig.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>

#include "platform/host/rig/rig_library.h"
#include "platform/host/base/exit.h"
#include "platform/host/outputs/events.h"
#include "platform/host/base/trace.h"

namespace host::rig {

namespace {

using steady = std::chrono::steady_clock;
constexpr auto poll_period = std::chrono::seconds(1);
constexpr auto retry_period = std::chrono::seconds(5);
// How long one command may take before the rig counts as not answering.
constexpr const char *command_timeout_ms = "1000";

// Errors that say the rig cannot do this, not that it is away.
bool unsupported(int code) {
    return code == -RIG_ENIMPL || code == -RIG_ENAVAIL || code == -RIG_ENTARGET;
}

class Rig {
  public:
    explicit Rig(const RigSpec &spec) : spec_(spec) {}

    bool open(std::string &error) {
        if (!connect(error)) return false;
        Dial dial;
        std::string why;
        if (!read_dial(dial, why)) {
            error = "the rig (" + spec_.label() + ") does not answer: " + why;
            disconnect();
            return false;
        }
        set_dial(dial);
        trace("rig-open", "%s", spec_.label().c_str());
        return true;
    }

    void start() {
        thread_ = std::thread([this] { run(); });
        pthread_setname_np(thread_.native_handle(), "rig");
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        // The last word: a transmitter this run may have keyed is not left keyed by it, even
        // by a rig that came back only now.
        if (may_be_keyed()) {
            std::string why;
            if (!rig_ && !connect(why)) {
                ptt_failed(why);
            } else if (int code = set_ptt(false, why); code != RIG_OK) {
                ptt_failed(why);
            } else {
                keyed_ = false;
                trace("ptt-off");
            }
        }
        disconnect();
    }

    void ask(bool on) {
        {
            std::lock_guard lock(mutex_);
            if (on == wanted_) return;
            wanted_ = on;
            tried_ = false;
            asked_at_ = steady::now();
            pending_ = on;
        }
        wake_.notify_all();
    }

    bool keyed() const { return keyed_; }
    bool pending() const { return pending_; }

  private:
    bool connect(std::string &error) {
        quiet_library();
        rig_ = rig_init(rig_model_t(spec_.model));
        if (!rig_) {
            error = "--rig: hamlib knows no rig model " + std::to_string(spec_.model) +
                    " (mthell --list-rigs lists them)";
            return false;
        }
        auto conf = [this](const char *name, const std::string &value) {
            rig_set_conf(rig_, rig_token_lookup(rig_, name), value.c_str());
        };
        conf("rig_pathname", spec_.port);
        conf("timeout", command_timeout_ms);
        conf("retry", "0");
        if (spec_.baud > 0) conf("serial_speed", std::to_string(spec_.baud));
        std::string detail;
        int code;
        {
            LibraryReasons reasons(detail);
            code = rig_open(rig_);
        }
        if (code != RIG_OK) {
            error = "cannot open the rig (" + spec_.label() + "): " + library_reason(code, detail);
            rig_cleanup(rig_);
            rig_ = nullptr;
            return false;
        }
        // Every read goes to the rig: a cached value would hide a rig that has gone away.
        rig_set_cache_timeout_ms(rig_, HAMLIB_CACHE_ALL, 0);
        return true;
    }

    void disconnect() {
        if (!rig_) return;
        rig_close(rig_);
        rig_cleanup(rig_);
        rig_ = nullptr;
    }

    bool read_dial(Dial &dial, std::string &why) {
        std::string detail;
        LibraryReasons reasons(detail);
        freq_t hz = 0;
        int code = rig_get_freq(rig_, RIG_VFO_CURR, &hz);
        if (unsupported(code)) { // a rig that keys but cannot tell its frequency
            dial = Dial{};
            return true;
        }
        if (code != RIG_OK) {
            why = library_reason(code, detail);
            return false;
        }
        rmode_t mode = RIG_MODE_NONE;
        pbwidth_t width = 0;
        code = rig_get_mode(rig_, RIG_VFO_CURR, &mode, &width);
        if (code != RIG_OK && !unsupported(code)) {
            why = library_reason(code, detail);
            return false;
        }
        dial.known = true;
        dial.hz = (long long)(hz + 0.5);
        dial.mode = code == RIG_OK && mode != RIG_MODE_NONE ? rig_strrmode(mode) : "";
        return true;
    }

    // RIG_OK, or the library's error code with why.
    int set_ptt(bool on, std::string &why) {
        std::string detail;
        LibraryReasons reasons(detail);
        int code = rig_set_ptt(rig_, RIG_VFO_CURR, on ? RIG_PTT_ON : RIG_PTT_OFF);
        if (code != RIG_OK) why = library_reason(code, detail);
        return code;
    }

    // Said on standard error once in the run; traced each time. The run ends with status 4.
    void ptt_failed(const std::string &why) {
        if (!ptt_warned_.exchange(true))
            std::fprintf(stderr,
                         "mthell: push-to-talk through the rig (%s) failed: %s; the transmitter "
                         "may not be keyed as the card plays\n",
                         spec_.label().c_str(), why.c_str());
        trace("ptt-failed", "%s", why.c_str());
        output_incomplete();
    }

    // With the mutex held, which closing the rig runs without (it may wait for the rig).
    void lose(const std::string &why, std::unique_lock<std::mutex> &lock) {
        lost_ = true;
        set_dial(Dial{});
        std::fprintf(stderr,
                     "mthell: the rig (%s) does not answer: %s; its dial is unknown until it "
                     "does, and it is tried again every 5 s\n",
                     spec_.label().c_str(), why.c_str());
        trace("rig-lost", "%s", why.c_str());
        outputs::rig_lost(why);
        lock.unlock();
        disconnect();
        lock.lock();
    }

    // Push-to-talk as asked, once for each time it is asked; with the mutex held, which the
    // command runs without.
    void carry_out_ptt(std::unique_lock<std::mutex> &lock) {
        bool on = wanted_;
        tried_ = true;
        lock.unlock();
        std::string why;
        int code = set_ptt(on, why);
        lock.lock();
        if (code == RIG_OK) {
            applied_ = on;
            keyed_ = on;
            double ms =
                std::chrono::duration<double, std::milli>(steady::now() - asked_at_).count();
            trace(on ? "ptt-on" : "ptt-off", "%.1f ms", ms);
        } else {
            applied_.reset(); // the rig may have taken it or not
            ptt_failed(why);
            if (away(code)) lose(why, lock);
        }
        if (on == wanted_) pending_ = false;
    }

    // While the rig does not answer: what is asked of push-to-talk fails at once.
    void refuse_ptt() {
        tried_ = true;
        pending_ = false;
        if (wanted_ || may_be_keyed()) ptt_failed("the rig does not answer");
    }

    void poll(std::unique_lock<std::mutex> &lock) {
        lock.unlock();
        Dial dial;
        std::string why;
        bool ok = read_dial(dial, why);
        lock.lock();
        if (ok)
            set_dial(dial);
        else
            lose(why, lock);
    }

    void reconnect(std::unique_lock<std::mutex> &lock) {
        lock.unlock();
        std::string why;
        bool ok = connect(why);
        lock.lock();
        if (!ok) return;
        lost_ = false;
        std::fprintf(stderr, "mthell: the rig (%s) answers again\n", spec_.label().c_str());
        trace("rig-back");
        outputs::happened("rig-back");
        // A transmitter that was keyed, or may have been, is set as asked now.
        if (wanted_ || may_be_keyed()) {
            applied_.reset();
            tried_ = false;
        }
    }

    // The rig took push-to-talk on last, or it is not known what it took.
    bool may_be_keyed() const { return applied_ != std::optional<bool>(false); }

    static bool away(int code) {
        return code == -RIG_EIO || code == -RIG_ETIMEOUT || code == -RIG_EPROTO ||
               code == -RIG_EINTERNAL;
    }

    void run() {
        std::unique_lock lock(mutex_);
        auto next_poll = steady::now() + poll_period;
        auto next_retry = next_poll;
        while (!quit_) {
            auto now = steady::now();
            if (lost_) {
                if (!tried_) refuse_ptt();
                if (now >= next_retry) {
                    reconnect(lock);
                    next_retry = steady::now() + retry_period;
                    next_poll = steady::now(); // the dial at once
                } else {
                    wake_.wait_until(lock, next_retry);
                }
            } else if (!tried_ && applied_ != std::optional<bool>(wanted_)) {
                carry_out_ptt(lock); // push-to-talk first: it is what the transmitter does
                if (lost_) next_retry = steady::now() + retry_period;
            } else if (now >= next_poll) {
                poll(lock);
                next_poll = steady::now() + poll_period;
                if (lost_) next_retry = steady::now() + retry_period;
            } else {
                wake_.wait_until(lock, next_poll);
            }
        }
    }

    RigSpec spec_;
    RIG *rig_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    bool lost_ = false;
    bool wanted_ = false;                // push-to-talk as asked
    std::optional<bool> applied_{false}; // as the rig last took it; unknown after a failure
    bool tried_ = true; // what is asked has been tried (or there is nothing to try)
    steady::time_point asked_at_{};
    std::atomic<bool> keyed_{false};
    std::atomic<bool> pending_{false};
    std::atomic<bool> ptt_warned_{false};
};

Rig *the_rig = nullptr;

} // namespace

bool open_rig(const RigSpec &spec, std::string &error) {
    auto *rig = new Rig(spec); // lives for the whole run
    if (!rig->open(error)) {
        delete rig;
        return false;
    }
    the_rig = rig;
    set_dial_given();
    return true;
}

void start_rig() {
    if (the_rig) the_rig->start();
}

void close_rig() {
    if (the_rig) the_rig->close();
}

void ask_ptt(bool on) {
    if (the_rig) the_rig->ask(on);
}

bool ptt_keyed() {
    return the_rig && the_rig->keyed();
}

bool ptt_pending() {
    return the_rig && the_rig->pending();
}

} // namespace host::rig
