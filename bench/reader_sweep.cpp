// The reader on the air: reader::Reader fed straight (no program around it) with MT-Hell
// through the channel simulator (tests/channel_sim.h), case by case, its character error
// rate beside the goal and beside today's figure from a reference run
// (bench/reader_sweep_reference.txt, read by row key).
//
//   build/bench/reader_sweep [quick | GROUP | KEY-PREFIX ...] [--threads N]
//                            [--reference FILE | --no-reference] [--list] [--show]
//
// With no selection every case runs (a few minutes on 15 cores); `quick` runs a subset
// for a fast look; any other word runs the cases whose key starts with it (`fading`,
// `fading/moderate`, `white/slow`, `rate/44100` ...). --list prints the keys; --show
// prints under each row its first draw's sent text and every line the reader made of it.
//
// The goal beside a row holds at its SNR: "<=1% >=-15dB" is at most 1 % at -15 dB and
// above.
//
// Each trial sends at least 400 characters of QSO-like text (tests/qso_text.h) at 5000 Hz,
// each tone of amplitude a (1000, less below -15 dB so that the noise never clips), and the
// reader's MT-Hell lines whose centre lies within half a comb of a wanted signal's are its
// reading. CER: edits from the sent text to that reading, the lines joined in order, over
// the sent length, all draws of a point together. A line break is free (it stands for the
// space it replaced, or for nothing): the reader ends a line at 78 characters, inside a
// word as often as not, and that is no misreading. MT-Hell lines near no wanted signal are
// counted as stray; CW lines (any speed other than fast and slow) are counted apart, and
// read against the CW that was sent near them.
//
// Inputs at other rates reach the reader as the program's capture brings them to the
// card's 5000 Hz; capture_convert below sets libsoxr up as
// src/platform/host/audio/pulled_capture.cpp does.
//
// Trials run on every core, each on a thread of its own; each trial's seed comes from its
// key and draw, so the figures are the same with any number of threads. The cost rows are
// the reader's thread CPU time (CLOCK_THREAD_CPUTIME_ID) per second of audio per signal,
// the median over the trials of a kind, with every core busy.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <soxr.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "channel_sim.h"
#include "hell_signal.h"
#include "keyed_cw.h"
#include "platform/host/audio/samples.h"
#include "qso_text.h"
#include "reader/reader.h"

namespace {

using channel_sim::Samples;
using hell_signal::Signal;
using reader::Speed;

constexpr int card_rate = 5000;
constexpr std::size_t text_chars = 400;
constexpr double lead_seconds = 2, tail_seconds = 4;

// ---- What a trial sends and what the reader made of it.

struct Wanted {
    std::string name; // "" for a point's only signal
    Speed speed;
    double centre_hz;
    std::string text;
};

struct CwSent {
    double hz;
    std::string text;
    bool read_it; // a CW line of it is wanted (not an interferer)
};

struct Trial {
    std::vector<std::int16_t> samples; // at the card's rate
    std::vector<Wanted> wanted;
    std::vector<CwSent> cw;
    long clipped = 0; // samples that had to be clipped to 16 bits
};

struct Outcome {
    std::vector<std::size_t> edits, chars;     // per wanted signal
    std::vector<std::string> cw_sent, cw_read; // per CW sent: its text, its CW lines joined
    std::size_t stray = 0;                     // MT-Hell lines of no wanted signal
    std::size_t cw_stray = 0;                  // CW lines near no CW sent
    std::vector<std::string> stray_texts;
    double cpu_ms = 0, audio_s = 0;
    int signals = 0;
    long clipped = 0;
    std::vector<std::string> sent, lines; // for --show: the texts sent, every line read
};

bool is_cw(const reader::Line &l) {
    std::string name = reader::speed_name(l.speed);
    return name != "fast" && name != "slow";
}

double spacing(Speed s) {
    return hell_signal::row_step_hz(s);
}

// Edits from sent to read, where read's line breaks ('\n') cost nothing: deleted, or for a
// space.
std::size_t edits_free_breaks(const std::string &sent, const std::string &read) {
    std::vector<std::size_t> row(read.size() + 1);
    row[0] = 0;
    for (std::size_t j = 1; j <= read.size(); j++)
        row[j] = row[j - 1] + (read[j - 1] == '\n' ? 0 : 1);
    for (std::size_t i = 1; i <= sent.size(); i++) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= read.size(); j++) {
            std::size_t above = row[j];
            const char r = read[j - 1], s = sent[i - 1];
            const bool brk = r == '\n';
            std::size_t sub = diagonal + (r == s || (brk && s == ' ') ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + (brk ? 0 : 1), sub});
            diagonal = above;
        }
    }
    return row[read.size()];
}

Outcome read(const Trial &t) {
    Outcome o;
    o.signals = int(t.wanted.size());
    o.clipped = t.clipped;
    o.audio_s = double(t.samples.size()) / card_rate;
    const double start = 1e3 * thread_cpu_now();
    reader::Reader r(card_rate);
    std::vector<reader::Line> lines;
    // In the capture's blocks of 4096, as the program's reading thread takes them.
    for (std::size_t at = 0; at < t.samples.size(); at += 4096) {
        r.feed(t.samples.data() + at, std::min<std::size_t>(4096, t.samples.size() - at));
        for (reader::Line &l : r.take_lines())
            lines.push_back(std::move(l));
    }
    r.finish();
    for (reader::Line &l : r.take_lines())
        lines.push_back(std::move(l));
    o.cpu_ms = 1e3 * thread_cpu_now() - start;
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto &a, const auto &b) { return a.first_sample < b.first_sample; });
    for (const Wanted &w : t.wanted)
        o.sent.push_back(w.text);
    for (const reader::Line &l : lines) {
        char head[64];
        std::snprintf(head, sizeof head, "%7.1f s %s %7.1f Hz ", double(l.first_sample) / card_rate,
                      reader::speed_name(l.speed), l.centre_hz);
        o.lines.push_back(head + ("[" + l.text + "]"));
    }
    std::vector<std::string> reading(t.wanted.size());
    o.cw_read.resize(t.cw.size());
    for (const CwSent &c : t.cw)
        o.cw_sent.push_back(c.text);
    for (const reader::Line &l : lines) {
        if (is_cw(l)) {
            int nearest = -1;
            for (std::size_t k = 0; k < t.cw.size(); k++)
                if (std::abs(l.centre_hz - t.cw[k].hz) < 50 &&
                    (nearest < 0 || std::abs(l.centre_hz - t.cw[k].hz) <
                                        std::abs(l.centre_hz - t.cw[std::size_t(nearest)].hz)))
                    nearest = int(k);
            if (nearest < 0) {
                o.cw_stray++;
                continue;
            }
            std::string &to = o.cw_read[std::size_t(nearest)];
            to += (to.empty() ? "" : " ") + l.text;
            continue;
        }
        int nearest = -1;
        for (std::size_t k = 0; k < t.wanted.size(); k++) {
            double off = std::abs(l.centre_hz - t.wanted[k].centre_hz);
            if (off < 3.5 * spacing(t.wanted[k].speed) &&
                (nearest < 0 ||
                 off < std::abs(l.centre_hz - t.wanted[std::size_t(nearest)].centre_hz)))
                nearest = int(k);
        }
        if (nearest < 0) {
            o.stray++;
            if (o.stray_texts.size() < 3) o.stray_texts.push_back(l.text);
            continue;
        }
        std::string &to = reading[std::size_t(nearest)];
        to += (to.empty() ? "" : "\n") + l.text;
    }
    for (std::size_t k = 0; k < t.wanted.size(); k++) {
        o.edits.push_back(edits_free_breaks(t.wanted[k].text, reading[k]));
        o.chars.push_back(t.wanted[k].text.size());
    }
    return o;
}

// ---- Making the band.

// The program's capture bringing another rate to the card's: libsoxr at SOXR_HQ, no flags,
// its passband ending at host::passband_end, 32-bit floats in and out, the samples through
// host::sample_to_float and back through host::float_to_sample, the converter drained at the end
// (as pulled_capture.cpp has it).
std::vector<std::int16_t> capture_convert(const std::vector<std::int16_t> &in, int from, int to) {
    if (from == to) return in;
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    quality.passband_end = host::passband_end;
    soxr_t s = soxr_create(from, to, 1, &error, &io, &quality, nullptr);
    if (error) {
        std::fprintf(stderr, "reader_sweep: soxr: %s\n", error);
        std::exit(1);
    }
    std::vector<float> floats(in.size());
    for (std::size_t i = 0; i < in.size(); i++)
        floats[i] = host::sample_to_float(in[i]);
    std::vector<float> out(std::size_t(double(in.size()) * to / from) + 4096);
    std::size_t used = 0, made = 0, have = 0;
    soxr_process(s, floats.data(), floats.size(), &used, out.data(), out.size(), &made);
    have = made;
    do {
        soxr_process(s, nullptr, 0, nullptr, out.data() + have, out.size() - have, &made);
        have += made;
    } while (made > 0 && have < out.size());
    soxr_delete(s);
    std::vector<std::int16_t> samples(have);
    for (std::size_t i = 0; i < have; i++)
        samples[i] = host::float_to_sample(out[i]);
    return samples;
}

// Each tone's amplitude at an SNR: 1000, and less below -15 dB, so that the noise's sigma
// stays near 4000.
double tone_amplitude(double snr_db) {
    return std::min(1000.0, 4000 * std::sqrt(2 * std::pow(10.0, snr_db / 10)));
}

// One signal of QSO text, its lead-in of silence.
Signal qso_signal(Speed speed, double centre_hz, double amplitude, std::uint64_t seed,
                  double lead = lead_seconds) {
    Signal s{qso_text::text(text_chars, seed), speed, centre_hz};
    s.lead_seconds = lead;
    s.amplitude = amplitude;
    return s;
}

// What a case does to the band, step by step; each step optional.
struct Channel {
    Speed speed = Speed::fast;
    double centre_hz = 950;
    int input_rate = card_rate; // the band's rate before the capture
    const channel_sim::Fading *fading = nullptr;
    double clock_ppm = 0;                 // the sending card's
    double step_db = 0, step_seconds = 3; // a sudden fade, in the middle of the text
    std::function<void(Samples &, double a, std::uint64_t seed, Trial &)> interferers;
    bool pink = false;           // the noise pink, not white
    double tilt_db = 0;          // across the comb, bottom tone to top
    bool tilt_at_sender = false; // before the noise (else the receiver's)
    bool agc = false;
    bool signal = true; // false: the band alone (false-line runs)
    double minutes = 0; // the band's length when there is no signal
};

Trial make_trial(const Channel &c, double snr_db, std::uint64_t seed) {
    Trial t;
    const int rate = c.input_rate;
    const double a = tone_amplitude(snr_db);
    Samples band;
    if (c.signal) {
        Signal s = qso_signal(c.speed, c.centre_hz, a, seed);
        band = hell_signal::render(s, rate);
        band.resize(band.size() + std::size_t(tail_seconds * rate), 0.0f);
        t.wanted.push_back({"", c.speed, c.centre_hz, s.text});
        if (c.clock_ppm != 0) band = channel_sim::clock_error(band, rate, c.clock_ppm);
        if (c.fading) band = channel_sim::fade(band, rate, *c.fading, seed ^ 0xFADE);
        if (c.step_db != 0)
            band = channel_sim::step(std::move(band), rate, double(band.size()) / rate / 2,
                                     c.step_seconds, c.step_db);
    } else {
        band.assign(std::size_t(c.minutes * 60 * rate), 0.0f);
    }
    const double low = c.centre_hz - 3 * spacing(c.speed),
                 high = c.centre_hz + 3 * spacing(c.speed);
    if (c.tilt_db != 0 && c.tilt_at_sender)
        band = channel_sim::tilt(band, rate, c.tilt_db < 0 ? high : low, c.tilt_db < 0 ? low : high,
                                 -std::abs(c.tilt_db));
    if (c.interferers) c.interferers(band, a, seed, t);
    if (!std::isnan(snr_db))
        channel_sim::add(band, c.pink
                                   ? channel_sim::pink_noise(band.size(), rate, snr_db, seed, a)
                                   : channel_sim::white_noise(band.size(), rate, snr_db, seed, a));
    // tilt_db < 0: the bottom tone that much under the top one (a filter's low edge).
    if (c.tilt_db != 0 && !c.tilt_at_sender)
        band = channel_sim::tilt(band, rate, c.tilt_db < 0 ? high : low, c.tilt_db < 0 ? low : high,
                                 -std::abs(c.tilt_db));
    if (c.agc) band = channel_sim::agc(std::move(band), rate, channel_sim::Agc{});
    t.samples = capture_convert(channel_sim::to_samples(band, &t.clipped), rate, card_rate);
    return t;
}

// ---- The cases.

struct Point {
    std::string base; // the key before '@'
    std::string group;
    double snr_db; // NAN: no noise
    int draws;
    std::string goal; // as printed; empty: none
    double goal_cer;  // the most CER the goal allows; NAN: none
    bool quick;
    std::function<Trial(std::uint64_t seed)> make;

    std::string key(const std::string &name = "") const {
        std::string k = base + (name.empty() ? "" : "/" + name);
        if (std::isnan(snr_db)) return k;
        char at[16];
        std::snprintf(at, sizeof at, "@%+g", snr_db);
        return k + at;
    }
};

std::uint64_t seed_of(const std::string &key, int draw) {
    std::uint64_t h = 1469598103934665603ull;
    for (char ch : key)
        h = (h ^ std::uint8_t(ch)) * 1099511628211ull;
    return h ^ (0x9E3779B97F4A7C15ull * std::uint64_t(draw + 1));
}

std::string percent_goal(double cer, double at_db) {
    char b[48];
    std::snprintf(b, sizeof b, "<=%g%% >=%+gdB", 100 * cer, at_db);
    return b;
}

std::vector<Point> all_points() {
    std::vector<Point> p;
    auto point = [&](std::string base, std::string group, double snr, int draws, double goal_cer,
                     double goal_db, bool quick, Channel c) {
        std::string goal = std::isnan(goal_cer) ? "" : percent_goal(goal_cer, goal_db);
        p.push_back({std::move(base), std::move(group), snr, draws, goal, goal_cer, quick,
                     [c, snr](std::uint64_t seed) { return make_trial(c, snr, seed); }});
    };
    const double none = NAN;

    // White noise: the curve, several draws near the goal.
    for (Speed speed : {Speed::fast, Speed::slow}) {
        const bool fast = speed == Speed::fast;
        const double goal_db = fast ? -15 : -24;
        std::vector<double> grid =
            fast ? std::vector<double>{10, 0, -6, -9, -11, -12, -13, -14, -15, -16, -17, -18, -20}
                 : std::vector<double>{0, -10, -15, -18, -20, -21, -22, -23, -24, -25, -26, -28};
        Channel c;
        c.speed = speed;
        c.centre_hz = fast ? 950 : 870;
        for (double snr : grid)
            point(std::string("white/") + (fast ? "fast" : "slow"), "white", snr,
                  std::abs(snr - goal_db) <= 3 ? 5 : 1, snr >= goal_db ? 0.01 : none, goal_db,
                  snr == goal_db, c);
    }

    // Watterson fading.
    struct Profile {
        const char *name;
        const channel_sim::Fading *fading;
    };
    for (Speed speed : {Speed::fast, Speed::slow})
        for (Profile f : {Profile{"good", &channel_sim::fading_good},
                          Profile{"moderate", &channel_sim::fading_moderate},
                          Profile{"poor", &channel_sim::fading_poor},
                          Profile{"flutter", &channel_sim::fading_flutter}}) {
            const bool fast = speed == Speed::fast,
                       flutter = f.fading == &channel_sim::fading_flutter;
            if (flutter && !fast) continue;
            const bool moderate = f.fading == &channel_sim::fading_moderate;
            Channel c;
            c.speed = speed;
            c.centre_hz = fast ? 950 : 870;
            c.fading = f.fading;
            for (double snr : {20.0, 10.0, 5.0, 0.0, -5.0}) {
                double cer = none, at = 10;
                if (snr >= 10)
                    cer = flutter ? 0.05 : 0.02;
                else if (moderate && snr >= 0)
                    cer = 0.05, at = 0;
                point(std::string("fading/") + f.name + "/" + (fast ? "fast" : "slow"), "fading",
                      snr, 4, cer, at, moderate && fast && (snr == 10 || snr == 0), c);
            }
        }

    // A level step: 20 dB down for 3 s in the middle, with and without the receiver's AGC.
    for (bool agc : {false, true}) {
        Channel c;
        c.step_db = -20;
        c.agc = agc;
        point(agc ? "step/20dB/agc" : "step/20dB", "step", 10, 2, none, 0, false, c);
    }

    // Keyed CW 6 dB over a tone, between two tones or on one.
    for (bool between : {true, false}) {
        Channel c;
        const double hz = c.centre_hz + (between ? 12.5 : 0);
        c.interferers = [hz](Samples &band, double a, std::uint64_t seed, Trial &t) {
            keyed_cw::Cw cw;
            cw.text = qso_text::cw_text(60, seed ^ 0xC3);
            cw.hz = hz;
            cw.wpm = 20;
            cw.amplitude = channel_sim::amplitude_over(6, a);
            cw.seed = seed;
            channel_sim::add(band, channel_sim::keyed(cw, card_rate, band.size()));
            t.cw.push_back({hz, cw.text, false});
        };
        for (double snr : {20.0, 10.0, 0.0})
            point(between ? "cw/between" : "cw/on-tone", "cw", snr, 2, 0.02, 0,
                  between && snr == 10, c);
    }

    // A steady carrier 10 dB over a tone, 20 Hz above the top tone or 100 Hz under the
    // bottom one; the first also wandering 3 Hz each way over a minute.
    struct Carrier {
        const char *name;
        double off_hz, wander_hz;
    };
    for (Carrier k : {Carrier{"carrier/20hz", 75 + 20, 0}, Carrier{"carrier/100hz", -75 - 100, 0},
                      Carrier{"carrier/20hz-wander", 75 + 20, 3}}) {
        Channel c;
        const double hz = c.centre_hz + k.off_hz, wander = k.wander_hz;
        c.interferers = [hz, wander](Samples &band, double a, std::uint64_t, Trial &) {
            channel_sim::add(band,
                             channel_sim::carrier(band.size(), card_rate, hz,
                                                  channel_sim::amplitude_over(10, a), wander));
        };
        for (double snr : {20.0, 10.0, 0.0, -10.0})
            point(k.name, "carrier", snr, 2, 0.01, -10, k.off_hz == 95 && !k.wander_hz && snr == 10,
                  c);
    }

    // A second MT-Hell 200 Hz up, 6 dB stronger, its columns not in step with ours.
    {
        Channel c;
        c.interferers = [](Samples &band, double a, std::uint64_t seed, Trial &t) {
            Signal s = qso_signal(Speed::fast, 950 + 200, channel_sim::amplitude_over(6, a),
                                  seed ^ 0x5EC0, lead_seconds + 1.37);
            channel_sim::add(band, hell_signal::render(s, card_rate));
            t.wanted.push_back({"strong", s.speed, s.centre_hz, s.text});
        };
        for (double snr : {20.0, 10.0, 0.0, -10.0})
            point("second", "second", snr, 2, 0.01, -10, snr == 10, c);
    }

    // Static crashes: 5 ms bursts, 2 a second at random, 20 dB over a tone; with the
    // receiver's AGC they also pump the gain.
    for (bool agc : {false, true}) {
        Channel c;
        c.agc = agc;
        c.interferers = [](Samples &band, double a, std::uint64_t seed, Trial &) {
            channel_sim::Crashes k;
            k.tone_amplitude = a;
            k.seed = seed ^ 0xC4A5;
            channel_sim::add(band, channel_sim::crashes(band.size(), card_rate, k));
        };
        for (double snr : {10.0, 0.0, -5.0})
            point(agc ? "crashes/agc" : "crashes", "crashes", snr, 2, agc ? none : 0.01, 0,
                  !agc && snr == 0, c);
    }

    // The comb anywhere in the band, at every input rate the capture takes.
    for (int rate : {5000, 8000, 11025, 44100, 48000})
        for (double centre : {400.0, 1000.0, 1700.0, 2300.0}) {
            Channel c;
            c.input_rate = rate;
            c.centre_hz = centre;
            point("rate/" + std::to_string(rate) + "/" + std::to_string(int(centre)), "rate", 0, 2,
                  0.01, 0, rate == 44100 && centre == 2300, c);
        }

    // The sending card's clock off.
    for (double ppm : {300.0, -300.0}) {
        Channel c;
        c.clock_ppm = ppm;
        point(ppm > 0 ? "clock/+300ppm" : "clock/-300ppm", "clock", 0, 2, none, 0, false, c);
    }

    // 20 dB across the comb: a receiver's filter edge through it (noise and all), low tones
    // down or high ones; or the sender's, under the noise.
    struct Tilt {
        const char *name;
        double db;
        bool sender;
    };
    for (Tilt k : {Tilt{"tilt/low-down", -20, false}, Tilt{"tilt/high-down", 20, false},
                   Tilt{"tilt/sender-low-down", -20, true}}) {
        Channel c;
        c.tilt_db = k.db;
        c.tilt_at_sender = k.sender;
        for (double snr : {10.0, 0.0, -5.0})
            point(k.name, "tilt", snr, 2, 0.01, 0, k.db < 0 && !k.sender && snr == 0, c);
    }
    return p;
}

// CW to read: the terminal's identification, other stations at 12 to 35 wpm with a hand's
// jitter; each read exactly, or not.
struct CwPoint {
    std::string key;
    keyed_cw::Cw cw;
    bool quick;
};

std::vector<CwPoint> cw_points() {
    std::vector<CwPoint> p;
    p.push_back({"cwread/ident@+0", keyed_cw::terminal_ident("MTHELL"), true});
    for (double wpm : {12.0, 18.0, 25.0, 35.0}) {
        keyed_cw::Cw c;
        c.hz = 700;
        c.wpm = wpm;
        c.jitter = 0.15;
        c.dash_dots = 3.3;
        p.push_back({"cwread/" + std::to_string(int(wpm)) + "wpm@+0", c, false});
    }
    return p;
}

Trial cw_trial(const CwPoint &p, std::uint64_t seed) {
    keyed_cw::Cw cw = p.cw;
    if (cw.text.empty()) cw.text = qso_text::cw_text(40, seed);
    cw.seed = seed;
    cw.lead_seconds = 2;
    Samples band = keyed_cw::render(cw, card_rate);
    band.resize(band.size() + std::size_t(tail_seconds * card_rate), 0.0f);
    channel_sim::add(band, channel_sim::white_noise(band.size(), card_rate, 0, seed, 1000));
    Trial t;
    t.samples = channel_sim::to_samples(band);
    t.cw.push_back({cw.hz, cw.text, true});
    return t;
}

// Half an hour of a band with no MT-Hell and no CW in it.
struct FalsePoint {
    std::string key;
    std::function<Trial(std::uint64_t)> make;
};

std::vector<FalsePoint> false_points() {
    constexpr double minutes = 30;
    auto band = [](bool pink, std::function<Samples(std::size_t, std::uint64_t)> other) {
        return [pink, other](std::uint64_t seed) {
            Channel c;
            c.signal = false;
            c.minutes = minutes;
            c.pink = pink;
            if (other)
                c.interferers = [other](Samples &b, double, std::uint64_t s, Trial &) {
                    channel_sim::add(b, other(b.size(), s));
                };
            // The noise alone at 0 dB under a tone of 1000; under the other signals 10 dB
            // lower, and they 10 dB over that tone.
            return make_trial(c, other ? 10 : 0, seed);
        };
    };
    const double over = channel_sim::amplitude_over(10);
    return {
        {"false/white", band(false, {})},
        {"false/pink", band(true, {})},
        {"false/speech", band(false,
                              [](std::size_t n, std::uint64_t s) {
                                  channel_sim::Speech sp;
                                  sp.seed = s;
                                  return channel_sim::speech(n, card_rate, sp);
                              })},
        {"false/rtty", band(false,
                            [over](std::size_t n, std::uint64_t s) {
                                return channel_sim::rtty(n, card_rate, {1000, 170, 45.45, over, s});
                            })},
        {"false/psk", band(false,
                           [over](std::size_t n, std::uint64_t s) {
                               return channel_sim::psk(n, card_rate, {1000, 31.25, over, s});
                           })},
    };
}

// ---- Running them all.

struct Job {
    std::string key;
    int draw;
    std::function<Trial(std::uint64_t)> make;
};

std::vector<Outcome> run_all(const std::vector<Job> &jobs, unsigned threads) {
    std::vector<Outcome> out(jobs.size());
    std::atomic<std::size_t> next{0}, done{0};
    std::mutex print;
    auto work = [&] {
        for (std::size_t i; (i = next++) < jobs.size();) {
            Trial t = jobs[i].make(seed_of(jobs[i].key, jobs[i].draw));
            out[i] = read(t);
            std::lock_guard<std::mutex> lock(print);
            std::fprintf(stderr, "\r%zu / %zu trials", ++done, jobs.size());
        }
    };
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < threads; k++)
        pool.emplace_back(work);
    for (std::thread &th : pool)
        th.join();
    std::fprintf(stderr, "\n");
    return out;
}

// Today's figures: each row's key and its second field.
std::map<std::string, std::string> read_reference(const std::string &path) {
    std::map<std::string, std::string> ref;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string key, value;
        if (fields >> key >> value && key.find('/') != std::string::npos) ref[key] = value;
    }
    return ref;
}

struct Printer {
    std::map<std::string, std::string> ref;
    void row(const std::string &key, const std::string &now, const std::string &goal,
             const char *met, const std::string &notes = "") {
        auto r = ref.find(key);
        std::printf("%-28s %9s %9s  %-16s %-4s %s\n", key.c_str(), now.c_str(),
                    r == ref.end() ? "-" : r->second.c_str(), goal.c_str(), met, notes.c_str());
    }
};

std::string percent(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f%%", 100 * v);
    return b;
}

// The SNR where the CER first rises over limit coming down from the strongest point,
// interpolated linearly between the points around it.
std::string crossing(const std::vector<std::pair<double, double>> &curve, double limit) {
    if (curve.empty()) return "-";
    char b[32];
    if (curve[0].second > limit) {
        std::snprintf(b, sizeof b, ">%+g", curve[0].first);
        return b;
    }
    for (std::size_t i = 1; i < curve.size(); i++)
        if (curve[i].second > limit) {
            auto [s0, c0] = curve[i - 1];
            auto [s1, c1] = curve[i];
            std::snprintf(b, sizeof b, "%+.1f", s0 + (limit - c0) * (s1 - s0) / (c1 - c0));
            return b;
        }
    std::snprintf(b, sizeof b, "<%+g", curve.back().first);
    return b;
}

// Upper case, single spaces.
std::string words(const std::string &text) {
    std::istringstream in(text);
    std::string out;
    for (std::string w; in >> w;) {
        for (char &ch : w)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
        out += (out.empty() ? "" : " ") + w;
    }
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool selected(const std::vector<std::string> &wants, bool quick_point, const std::string &key,
              const std::string &group) {
    if (wants.empty()) return true;
    for (const std::string &w : wants) {
        if (w == "quick" ? quick_point : w == group || key.compare(0, w.size(), w) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> wants;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::string reference = MTHELL_SOURCE_DIR "/bench/reader_sweep_reference.txt";
    bool list = false, show = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc)
            threads = unsigned(std::max(1, std::atoi(argv[++i])));
        else if (a == "--reference" && i + 1 < argc)
            reference = argv[++i];
        else if (a == "--no-reference")
            reference.clear();
        else if (a == "--list")
            list = true;
        else if (a == "--show")
            show = true;
        else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "usage: reader_sweep [quick | GROUP | KEY-PREFIX ...] "
                                 "[--threads N] [--reference FILE | --no-reference] [--list] "
                                 "[--show]\n");
            return 2;
        } else
            wants.push_back(a);
    }

    const std::vector<Point> points = all_points();
    const std::vector<CwPoint> cws = cw_points();
    const std::vector<FalsePoint> falses = false_points();
    constexpr int cw_draws = 3;

    std::vector<Job> jobs;
    std::vector<const Point *> chosen;
    std::vector<std::size_t> first_job;
    for (const Point &p : points) {
        if (!selected(wants, p.quick, p.key(), p.group)) continue;
        chosen.push_back(&p);
        first_job.push_back(jobs.size());
        for (int d = 0; d < p.draws; d++)
            jobs.push_back({p.key(), d, p.make});
    }
    std::vector<std::pair<const CwPoint *, std::size_t>> chosen_cw;
    for (const CwPoint &p : cws) {
        if (!selected(wants, p.quick, p.key, "cwread")) continue;
        chosen_cw.push_back({&p, jobs.size()});
        for (int d = 0; d < cw_draws; d++)
            jobs.push_back({p.key, d, [&p](std::uint64_t seed) { return cw_trial(p, seed); }});
    }
    std::vector<std::pair<const FalsePoint *, std::size_t>> chosen_false;
    for (const FalsePoint &p : falses) {
        if (!selected(wants, false, p.key, "false")) continue;
        chosen_false.push_back({&p, jobs.size()});
        jobs.push_back({p.key, 0, p.make});
    }
    if (list) {
        for (const Job &j : jobs)
            if (j.draw == 0) std::printf("%s\n", j.key.c_str());
        return 0;
    }
    if (jobs.empty()) {
        std::fprintf(stderr, "reader_sweep: nothing matches; --list shows the keys\n");
        return 2;
    }

    const std::vector<Outcome> outcomes = run_all(jobs, threads);

    Printer out;
    if (!reference.empty()) out.ref = read_reference(reference);
    std::printf("reader_sweep: the reader on the air, %zu trials on %u threads; at least %zu "
                "characters of QSO text a trial\n",
                jobs.size(), threads, text_chars);
    std::printf("CER: edits to the wanted signal's MT-Hell lines (a line break free) over the "
                "sent length, all draws together\n");
    std::printf("today: %s\n\n", reference.empty() ? "(none)" : reference.c_str());
    std::printf("%-28s %9s %9s  %-16s %-4s %s\n", "key", "now", "today", "goal", "met",
                "draws, stray MT-Hell lines, CW lines");

    std::map<std::string, std::vector<std::pair<double, double>>> curves;
    std::map<std::string, std::vector<double>> costs;
    for (std::size_t c = 0; c < chosen.size(); c++) {
        const Point &p = *chosen[c];
        const Outcome &first = outcomes[first_job[c]];
        for (std::size_t w = 0; w < first.edits.size(); w++) {
            std::size_t edits = 0, chars = 0, stray = 0, cw_lines = 0;
            long clipped = 0;
            for (int d = 0; d < p.draws; d++) {
                const Outcome &o = outcomes[first_job[c] + std::size_t(d)];
                edits += o.edits[w];
                chars += o.chars[w];
                stray += o.stray;
                cw_lines += o.cw_stray;
                clipped += o.clipped;
                for (const std::string &r : o.cw_read)
                    cw_lines += r.empty() ? 0 : 1;
            }
            double cer = double(edits) / double(chars);
            const char *met = std::isnan(p.goal_cer)      ? ""
                              : cer <= p.goal_cer + 1e-12 ? "yes"
                                                          : "NO";
            char notes[96];
            std::snprintf(notes, sizeof notes, "%d, %zu, %zu", p.draws, stray, cw_lines);
            if (clipped) std::snprintf(notes + std::strlen(notes), 40, ", %ld clipped", clipped);
            out.row(p.key(first.edits.size() > 1 ? (w == 0 ? "wanted" : "strong") : ""),
                    percent(cer), p.goal, met, notes);
            if (p.group == "white") curves[p.base].push_back({p.snr_db, cer});
        }
        for (int d = 0; show && d < p.draws; d++) {
            const Outcome &o = outcomes[first_job[c] + std::size_t(d)];
            std::printf("  draw %d\n", d);
            for (const std::string &sent : o.sent)
                std::printf("    sent %s\n", sent.c_str());
            for (const std::string &line : o.lines)
                std::printf("    %s\n", line.c_str());
        }
        for (int d = 0; d < p.draws; d++) {
            const Outcome &o = outcomes[first_job[c] + std::size_t(d)];
            double per = o.cpu_ms / o.audio_s / o.signals;
            if (p.base == "white/fast") costs["cost/fast"].push_back(per);
            if (p.base == "white/slow") costs["cost/slow"].push_back(per);
            if (p.base == "second") costs["cost/two-signals"].push_back(per);
        }
    }
    for (auto &[base, curve] : curves) {
        std::sort(curve.begin(), curve.end(), [](auto &a, auto &b) { return a.first > b.first; });
        double goal_db = base == "white/fast" ? -15 : -24;
        for (double limit : {0.01, 0.05}) {
            std::string at = crossing(curve, limit);
            std::string goal, met;
            if (limit == 0.01) {
                char g[32];
                std::snprintf(g, sizeof g, "<=%+gdB", goal_db);
                goal = g;
                met = at[0] == '<' || (at[0] != '>' && std::atof(at.c_str()) <= goal_db) ? "yes"
                                                                                         : "NO";
            }
            out.row(base + (limit == 0.01 ? ":1%" : ":5%"), at + "dB", goal, met.c_str(),
                    "SNR where the CER crosses it");
        }
    }

    if (!chosen_cw.empty())
        std::printf("\nCW read at 0 dB, %d draws: exact reads, or none\n", cw_draws);
    for (auto [p, at] : chosen_cw) {
        int exact = 0, any = 0;
        std::size_t stray = 0;
        for (int d = 0; d < cw_draws; d++) {
            const Outcome &o = outcomes[at + std::size_t(d)];
            if (!o.cw_read[0].empty()) any++;
            if (words(o.cw_read[0]) == words(o.cw_sent[0])) exact++;
            stray += o.stray + o.cw_stray;
        }
        std::string now = any ? std::to_string(exact) + "/" + std::to_string(cw_draws) : "none";
        const Outcome &o = outcomes[at];
        std::string notes = any ? "read [" + o.cw_read[0] + "]" : "no CW line";
        notes += ", stray lines " + std::to_string(stray);
        out.row(p->key, now, "exact", exact == cw_draws ? "yes" : "NO", notes);
    }

    if (!chosen_false.empty())
        std::printf("\nfalse lines in 30 minutes of a band with no MT-Hell or CW\n");
    for (auto [p, at] : chosen_false) {
        const Outcome &o = outcomes[at];
        std::string notes = "CW lines " + std::to_string(o.cw_stray);
        for (const std::string &s : o.stray_texts)
            notes += " [" + s.substr(0, 24) + "]";
        out.row(p->key, std::to_string(o.stray), "0",
                o.stray == 0 && o.cw_stray == 0 ? "yes" : "NO", notes);
        if (p->key == "false/white") costs["cost/noise-only"].push_back(o.cpu_ms / o.audio_s);
    }

    if (!costs.empty())
        std::printf("\nthe reader's CPU, ms per second of audio per signal (median; every core "
                    "busy)\n");
    for (auto &[key, v] : costs) {
        char b[32];
        std::snprintf(b, sizeof b, "%.3f", median(v));
        out.row(key, b, "", "", std::to_string(v.size()) + " trials");
    }
    return 0;
}
