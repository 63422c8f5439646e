#include "platform/host/outputs/events.h"

#include <cmath>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/host/outputs/calls.h"
#include "platform/host/outputs/sink.h"
#include "platform/host/outputs/spotter.h"
#include "platform/host/pictures/picture_texts.h"
#include "platform/host/rig/dial.h"
#include "platform/host/base/run_time.h"

namespace host::outputs {

namespace {

using Json = nlohmann::ordered_json;

// The stream lives until the process ends: sinks may still be told of events from other
// threads while the exit hooks run.
struct Stream {
    std::mutex mutex;
    std::vector<std::shared_ptr<Sink>> sinks;
    Spotter spotter;
    bool stopped = false; // after "stop" nothing more is said
};
Stream &stream() {
    static auto *s = new Stream;
    return *s;
}

// With the stream's lock held.
void publish_locked(Stream &s, const char *name, std::int64_t utc_ns, const Json &fields) {
    if (s.sinks.empty() || s.stopped) return;
    Event event;
    event.name = name;
    event.object["time"] = iso_utc_ms(utc_ns);
    event.object["event"] = name;
    for (const auto &[key, value] : fields.items())
        event.object[key] = value;
    // A text the reader could not tell is '?', so every text is ASCII; replace keeps a
    // stray byte from ending the run all the same.
    event.json = event.object.dump(-1, ' ', false, Json::error_handler_t::replace);
    for (const std::shared_ptr<Sink> &sink : s.sinks)
        sink->take(event);
}

void publish(const char *name, std::int64_t utc_ns, const Json &fields = Json::object()) {
    Stream &s = stream();
    std::lock_guard lock(s.mutex);
    publish_locked(s, name, utc_ns, fields);
}

// An event of now: the run's clock is read only when a sink is there to be told (a
// capture used without a machine, as the tests use one, has no clock).
void publish_now(const char *name, const Json &fields = Json::object()) {
    Stream &s = stream();
    std::lock_guard lock(s.mutex);
    if (s.sinks.empty() || s.stopped) return;
    publish_locked(s, name, run_utc_ns(), fields);
}

// A decibel figure as it is written: to a tenth.
double tenths(double value) {
    return std::round(value * 10) / 10;
}

// "FFT length: 512" becomes "fft_length": "512".
Json settings_object(const std::string &comment) {
    Json settings = Json::object();
    std::istringstream in(comment);
    for (std::string line; std::getline(in, line);) {
        std::size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::string key;
        for (char c : line.substr(0, colon))
            key += c == ' ' ? '_' : char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        settings[key] = line.substr(colon + 2);
    }
    return settings;
}

// A file the station wrote, as a program elsewhere in the machine finds it.
std::string full_path(const std::string &path) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.lexically_normal().string();
}

Json spot_fields(const Spot &spot) {
    return {{"spotter", spot.spotter},
            {"call", spot.call},
            {"rf_hz", std::llround(spot.rf_hz)},
            {"speed", ::reader::speed_name(spot.speed)},
            {"snr_db", tenths(spot.snr_db)},
            {"cq", spot.cq},
            {"dx", dx_line(spot)}};
}

} // namespace

void add_sink(std::shared_ptr<Sink> sink) {
    Stream &s = stream();
    std::lock_guard lock(s.mutex);
    s.sinks.push_back(std::move(sink));
}

std::string iso_utc_ms(std::int64_t utc_ns) {
    std::int64_t ms = utc_ns >= 0 ? utc_ns / 1'000'000 : -((-utc_ns + 999'999) / 1'000'000);
    std::int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    std::string text = iso_utc(seconds); // ...T07:31:05Z
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", int(ms - seconds * 1000));
    text.pop_back();
    return text + fraction;
}

bool events_wanted() {
    Stream &s = stream();
    std::lock_guard lock(s.mutex);
    return !s.sinks.empty();
}

void line_read(std::int64_t utc_ns, std::int64_t last_ns, const ::reader::Line &line) {
    Stream &s = stream();
    std::lock_guard lock(s.mutex);
    if (s.sinks.empty() || s.stopped) return;
    std::vector<std::string> calls = calls_in(line.text);
    std::optional<double> rf = rig::radio_hz(rig::dial_now(), line.centre_hz);
    Json fields = {{"speed", ::reader::speed_name(line.speed)},
                   {"audio_hz", std::lround(line.centre_hz)}};
    if (rf) fields["rf_hz"] = std::llround(*rf);
    fields["snr_db"] = tenths(line.snr_db);
    fields["text"] = line.text;
    fields["calls"] = calls;
    fields["last"] = iso_utc_ms(last_ns);
    publish_locked(s, "line", utc_ns, fields);
    if (!rf || calls.empty()) return;
    std::string spotter;
    saved_settings_comment(spotter);
    if (spotter.empty()) return; // a station without a call sign spots nothing
    for (Spot &spot :
         s.spotter.heard(utc_ns, calls, *rf, line.speed, line.snr_db, is_cq(line.text))) {
        spot.spotter = spotter;
        publish_locked(s, "spot", utc_ns, spot_fields(spot));
    }
}

void watched(const std::string &text, const std::string &line) {
    publish_now("watch", {{"text", text}, {"line", line}});
}

void picture_made(std::int64_t utc_ns, const std::string &png, const std::string &saved) {
    publish("picture", utc_ns, {{"file", full_path(png)}, {"saved", saved}});
}

void grab_made(std::int64_t utc_ns, const std::string &png) {
    publish("grab", utc_ns, {{"file", full_path(png)}});
}

void happened(const char *event) {
    publish_now(event);
}

void rig_lost(const std::string &why) {
    publish_now("rig-lost", {{"why", why}});
}

void run_started(const std::string &source, bool virtual_clock) {
    std::string call;
    std::string settings = saved_settings_comment(call);
    Json fields = {{"version", MTHELL_VERSION},
                   {"source", source},
                   {"clock", virtual_clock ? "virtual" : "real"}};
    fields["call"] = call.empty() ? Json(nullptr) : Json(call);
    fields["settings"] = settings.empty() ? Json(nullptr) : settings_object(settings);
    if (rig::dial_given()) {
        rig::Dial dial = rig::dial_now();
        fields["dial_hz"] = dial.known ? Json(dial.hz) : Json(nullptr);
        fields["mode"] = dial.known ? Json(dial.mode) : Json(nullptr);
    }
    publish_now("start", fields);
}

void run_stopped(int status) {
    std::vector<std::shared_ptr<Sink>> sinks;
    {
        Stream &s = stream();
        std::lock_guard lock(s.mutex);
        if (!s.sinks.empty() && !s.stopped)
            publish_locked(s, "stop", run_utc_ns(), {{"status", status}});
        s.stopped = true;
        sinks = s.sinks;
    }
    for (const std::shared_ptr<Sink> &sink : sinks)
        sink->finish();
}

} // namespace host::outputs
