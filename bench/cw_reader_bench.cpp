// The CW reader: how well it reads and what it costs. Run by hand, pinned to one core:
//   taskset -c 5 build/bench/cw_reader_bench [cer] [cost] [false]   (default: all three)
// and it prints:
//  - cer: the character error rate against SNR (the tone's power over white noise in
//    2500 Hz) at 12, 18, 25, 30 and 35 words a minute, machine keyed and by hand (every
//    element and gap up to 12 % off), 400 characters of mixed text a point in lines of 40,
//    generated at 5000 Hz and fed straight to reader::CwReader;
//  - cost: the CW reader's CPU in ms per second of audio (median of 3) on noise alone, with
//    one, three and six stations at once, on a voice (which keeps its channels busiest), at
//    the card's 5000 Hz and at 11025 and 44100 Hz; and the whole reader's (MT-Hell and CW)
//    beside it with one CW station and with one Fast MT-Hell signal;
//  - false: lines written from an hour each of white noise, pink noise, bursts of noise, a
//    voice, RTTY, PSK31, carriers, and Fast and Slow MT-Hell (through the whole reader: its
//    CW lines only), beside the goal of none.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "band_sounds.h"
#include "bench_process.h"
#include "hell_signal.h"
#include "keyed_cw.h"
#include "reader/cw_reader.h"
#include "reader/reader.h"

namespace {

constexpr int rate = 5000;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

struct Reading {
    std::vector<reader::Line> lines;
    double cpu_s = 0;
};

// Samples through a reader in the card's halves of 256 samples, timed on this thread.
template <class AnyReader> Reading read_through(const std::vector<std::int16_t> &s, int at_rate) {
    Reading r;
    double t0 = thread_cpu_now();
    AnyReader reader(at_rate);
    for (std::size_t at = 0; at < s.size(); at += 256) {
        reader.feed(s.data() + at, std::min<std::size_t>(256, s.size() - at));
        for (auto &l : reader.take_lines())
            r.lines.push_back(l);
    }
    reader.finish();
    for (auto &l : reader.take_lines())
        r.lines.push_back(l);
    r.cpu_s = thread_cpu_now() - t0;
    return r;
}

// Mixed text the program's table can send (its '-' and '~' have no Morse, '+' none at all).
std::string sendable(std::size_t n, std::uint64_t seed) {
    std::string t = hell_signal::mixed_text(n, seed);
    for (char &c : t)
        if (c != ' ' && keyed_cw::elements(c).empty()) c = 'K';
    return t;
}

std::vector<std::int16_t> cw_band(const std::vector<keyed_cw::Cw> &sent, double snr_db, int at_rate,
                                  std::uint64_t seed) {
    std::vector<std::vector<float>> parts;
    std::size_t longest = 0;
    for (const keyed_cw::Cw &c : sent) {
        parts.push_back(keyed_cw::render(c, at_rate));
        longest = std::max(longest, parts.back().size());
    }
    return band_sounds::mix(parts, at_rate, snr_db, sent.front().amplitude, seed,
                            longest + std::size_t(4 * at_rate));
}

void cer_table() {
    constexpr int lines = 10;
    std::printf("Character error rate against SNR, %d lines of 40 characters of mixed text a "
                "point, 5000 Hz straight to the CW reader\n",
                lines);
    std::printf("(each line a transmission of its own, 4 s apart, at 1234 Hz; a line not "
                "written counts all its characters)\n");
    std::printf("%-6s %-6s", "wpm", "keying");
    const double snrs[] = {10, 0, -3, -6, -9};
    for (double snr : snrs)
        std::printf(" %7.0f dB", snr);
    std::printf("\n");
    for (double wpm : {12.0, 18.0, 25.0, 30.0, 35.0})
        for (double jitter : {0.0, 0.12}) {
            std::printf("%-6.0f %-6s", wpm, jitter > 0 ? "hand" : "machine");
            for (double snr : snrs) {
                std::size_t edits = 0, sent = 0;
                for (int l = 0; l < lines; l++) {
                    keyed_cw::Cw c;
                    c.text = sendable(40, std::uint64_t(100 + l));
                    c.wpm = wpm;
                    c.jitter = jitter;
                    c.hz = 1234;
                    c.lead_seconds = 1;
                    c.seed = std::uint64_t(l + 1);
                    Reading r = read_through<reader::CwReader>(
                        cw_band({c}, snr, rate, std::uint64_t(7 + l)), rate);
                    std::vector<std::string> texts;
                    for (const auto &line : r.lines)
                        texts.push_back(line.text);
                    edits += hell_signal::levenshtein(c.text, hell_signal::joined(texts));
                    sent += c.text.size();
                }
                std::printf(" %8.2f %%", 100.0 * double(edits) / double(sent));
                std::fflush(stdout);
            }
            std::printf("\n");
        }
}

double ms_per_second(const std::function<Reading()> &read, double audio_s) {
    std::vector<double> cpu;
    for (int i = 0; i < 3; i++)
        cpu.push_back(read().cpu_s);
    return 1000 * median(cpu) / audio_s;
}

void cost_table() {
    std::printf("\nCPU in ms per second of audio (median of 3; 1 ms/s is 0.1 %% of one core)\n");
    std::printf("%-44s %8s %8s %8s\n", "", "5000 Hz", "11025 Hz", "44100 Hz");
    const double seconds = 120;
    auto stations = [&](int n, int at_rate) {
        std::vector<keyed_cw::Cw> sent;
        for (int i = 0; i < n; i++) {
            keyed_cw::Cw c;
            c.text = sendable(400, std::uint64_t(i + 1));
            c.wpm = 15 + 3 * i;
            c.hz = 700 + 150 * i;
            c.lead_seconds = 0.3 * i;
            sent.push_back(c);
        }
        std::vector<std::int16_t> s = cw_band(sent, 0, at_rate, 3);
        s.resize(std::size_t(seconds * at_rate));
        return s;
    };
    struct Row {
        const char *what;
        std::function<std::vector<std::int16_t>(int)> band;
        bool whole;
    } rows[] = {
        {"CW reader, noise alone",
         [&](int r) { return band_sounds::mix({}, r, 0, 1000, 5, std::size_t(seconds * r)); },
         false},
        {"CW reader, one station at 0 dB", [&](int r) { return stations(1, r); }, false},
        {"CW reader, three stations at 0 dB", [&](int r) { return stations(3, r); }, false},
        {"CW reader, six stations at 0 dB", [&](int r) { return stations(6, r); }, false},
        {"CW reader, a voice at 10 dB",
         [&](int r) {
             return band_sounds::mix({band_sounds::voice(seconds, r, 1000, 9)}, r, 10, 1000, 5);
         },
         false},
        {"whole reader, one CW station at 0 dB", [&](int r) { return stations(1, r); }, true},
        {"whole reader, one Fast MT-Hell signal at 0 dB",
         [&](int r) {
             hell_signal::Band b;
             b.rate = r;
             b.signals = {{hell_signal::mixed_text(200, 3), reader::Speed::fast, 1000, 0, 1}};
             b.snr_db = 0;
             std::vector<std::int16_t> s = hell_signal::render(b);
             s.resize(std::size_t(seconds * r));
             return s;
         },
         true},
    };
    for (const Row &row : rows) {
        std::printf("%-44s", row.what);
        for (int at_rate : {5000, 11025, 44100}) {
            std::vector<std::int16_t> s = row.band(at_rate);
            double audio_s = double(s.size()) / at_rate;
            double ms = ms_per_second(
                [&] {
                    return row.whole ? read_through<reader::Reader>(s, at_rate)
                                     : read_through<reader::CwReader>(s, at_rate);
                },
                audio_s);
            std::printf(" %8.3f", ms);
            std::fflush(stdout);
        }
        std::printf("\n");
    }
}

void false_lines() {
    const double seconds = 3600;
    std::printf("\nCW lines written from an hour of each, at 5000 Hz (goal: none)\n");
    struct Row {
        const char *what;
        std::function<std::vector<std::int16_t>()> band;
        bool whole;
    } rows[] = {
        {"white noise",
         [&] { return band_sounds::mix({}, rate, 0, 1000, 31, std::size_t(seconds * rate)); },
         false},
        {"pink noise",
         [&] {
             return band_sounds::mix({band_sounds::pink(seconds, rate, 1000, 32)}, rate, NAN, 1000,
                                     1);
         },
         false},
        {"bursts of noise, white noise at 10 dB",
         [&] {
             return band_sounds::mix({band_sounds::bursts(seconds, rate, 3000, 33)}, rate, 10, 1000,
                                     2);
         },
         false},
        {"a voice, white noise at 10 dB",
         [&] {
             return band_sounds::mix({band_sounds::voice(seconds, rate, 1000, 34)}, rate, 10, 1000,
                                     3);
         },
         false},
        {"RTTY at 1500 Hz, white noise at 10 dB",
         [&] {
             return band_sounds::mix({band_sounds::fsk(seconds, rate, 1500, 1000, 35)}, rate, 10,
                                     1000, 4);
         },
         false},
        {"two PSK31 signals, white noise at 10 dB",
         [&] {
             return band_sounds::mix({band_sounds::psk(seconds, rate, 1000, 1000, 36),
                                      band_sounds::psk(seconds, rate, 1600, 1000, 37)},
                                     rate, 10, 1000, 5);
         },
         false},
        {"two carriers, white noise at 10 dB",
         [&] {
             return band_sounds::mix({band_sounds::carrier(seconds, rate, 700, 1000),
                                      band_sounds::carrier(seconds, rate, 1300, 1000, 3)},
                                     rate, 10, 1000, 6);
         },
         false},
        {"Fast MT-Hell, white noise at 10 dB",
         [&] {
             hell_signal::Band b;
             b.signals = {{hell_signal::mixed_text(5400, 38), reader::Speed::fast, 1000, 0, 1}};
             b.snr_db = 10;
             return hell_signal::render(b);
         },
         true},
        {"Slow MT-Hell, white noise at 10 dB",
         [&] {
             hell_signal::Band b;
             b.signals = {{hell_signal::mixed_text(540, 39), reader::Speed::slow, 870, 0, 1}};
             b.snr_db = 10;
             return hell_signal::render(b);
         },
         true},
    };
    for (const Row &row : rows) {
        std::vector<std::int16_t> s = row.band();
        Reading r = row.whole ? read_through<reader::Reader>(s, rate)
                              : read_through<reader::CwReader>(s, rate);
        std::size_t cw = 0;
        for (const auto &l : r.lines)
            cw += l.speed == reader::Speed::cw;
        std::printf("%-44s %6.0f min %4zu lines\n", row.what, double(s.size()) / rate / 60, cw);
        for (const auto &l : r.lines)
            if (l.speed == reader::Speed::cw)
                std::printf("    at %.1f s, %.0f Hz: \"%s\"\n", double(l.first_sample) / rate,
                            l.centre_hz, l.text.c_str());
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv) {
    auto wanted = [&](const char *part) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; i++)
            if (std::strcmp(argv[i], part) == 0) return true;
        return false;
    };
    if (wanted("cer")) cer_table();
    if (wanted("cost")) cost_table();
    if (wanted("false")) false_lines();
    return 0;
}
