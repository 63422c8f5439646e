#include "reader/cw_reader.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "reader/cw_channel.h"
#include "reader/cw_checks.h"
#include "reader/cw_search.h"
#include "reader/morse_decoder.h"

namespace reader {

namespace {

constexpr double history_seconds = 12;
constexpr double lookback_seconds = 8;     // a tone is found a few seconds after it began
constexpr double line_gap_seconds = 3;     // a line ends after this long without a mark
constexpr double longest_mark_seconds = 2; // a longer one is a carrier: it ends the line
constexpr double forget_seconds = 8;       // a channel the search has not seen for this long goes
constexpr double same_tone_hz = 15;        // a tone found this near a channel's is that one's
constexpr std::size_t most_channels = 8;
constexpr std::size_t longest_line = 78;
// A line's length is looked at every so many marks once it has enough for a full line; a
// line of more marks than a full one of the longest characters can hold is no Morse.
constexpr std::size_t check_every = 32, fewest_for_full = 40, most_marks = 500;
// A line that is not Morse as a whole is looked at again in runs of this many marks at least
// up to or from its longest pauses (this long, and at most so many of them).
constexpr double pause_seconds = 0.9;
constexpr std::size_t fewest_marks = 12, most_cuts = 8;

struct Track {
    std::unique_ptr<CwChannel> channel;
    std::vector<Mark> fresh;    // from the channel, not yet taken
    std::vector<Mark> marks;    // the line's so far
    std::vector<Beside> beside; // what the spectra saw at its tone and beside it
    std::int64_t last_seen;     // the sample count when the search last saw its tone
    double noise_variance;      // of one input sample near its tone, as the search saw it last
};

// A band and the sample up to which its samples a channel that has gone has read.
struct ReadMark {
    double hz;
    std::int64_t until;
};

constexpr double quiet_memory_seconds = 120;
constexpr double same_band_hz = 2; // a band told of again, moved by drift

struct Exclusion {
    double low, high;
    std::int64_t until;
};

} // namespace

struct CwReader::State {
    int rate;
    CwSearch search;
    std::vector<std::int16_t> history;
    std::int64_t count = 0;
    std::vector<Track> tracks;
    std::vector<ReadMark> read;
    std::vector<Exclusion> exclusions;
    std::vector<Exclusion> quiets; // bands beside MT-Hell signals, and until when
    std::vector<Line> lines;

    explicit State(int rate_hz)
        : rate(rate_hz), search(rate_hz), history(std::size_t(history_seconds * rate_hz), 0) {}

    std::int64_t seconds(double s) const { return std::int64_t(s * rate); }

    void append(const std::int16_t *samples, std::size_t n) {
        std::size_t size = history.size();
        while (n > 0) {
            std::size_t at = std::size_t(count % std::int64_t(size));
            std::size_t take = std::min(n, size - at);
            std::copy(samples, samples + take, history.begin() + std::ptrdiff_t(at));
            samples += take;
            n -= take;
            count += std::int64_t(take);
        }
    }

    bool excluded(double hz, std::int64_t at) const {
        for (const Exclusion &e : exclusions)
            if (hz >= e.low && hz <= e.high && at <= e.until) return true;
        return false;
    }

    Beside look_beside(double hz, int back) const {
        Beside b;
        b.centre = search.centre_sample(back);
        for (int j = -beside_reach; j <= beside_reach; j++)
            b.excess[std::size_t(j + beside_reach)] =
                float(search.excess(hz + j * beside_spacing_hz, back, hz));
        return b;
    }

    void look() {
        for (const KeyedTone &tone : search.tones()) {
            if (excluded(tone.hz, count)) continue;
            bool known = false;
            for (Track &t : tracks)
                if (std::abs(t.channel->hz() - tone.hz) < same_tone_hz) {
                    t.last_seen = count;
                    known = true;
                }
            if (!known && tracks.size() < most_channels) begin(tone);
        }
        for (Track &t : tracks) {
            t.noise_variance = search.noise_variance(t.channel->hz());
            t.beside.push_back(look_beside(t.channel->hz(), 0));
            // What is older than the line, or than the lookback when there is none, goes.
            std::int64_t keep = t.marks.empty() ? count - seconds(lookback_seconds)
                                                : t.marks.front().start - seconds(1);
            std::erase_if(t.beside, [&](const Beside &b) { return b.centre < keep; });
        }
        for (std::size_t i = 0; i < tracks.size();) {
            Track &t = tracks[i];
            // A tone the search has lost for a while goes, its line ending; one inside a band
            // an MT-Hell signal holds goes with its line.
            bool gone = count - t.last_seen > seconds(forget_seconds);
            bool inside = excluded(t.channel->hz(), count);
            if (gone && !inside) end_line(t);
            if (gone || inside) {
                read.push_back({t.channel->hz(), t.channel->next_sample()});
                tracks.erase(tracks.begin() + std::ptrdiff_t(i));
            } else {
                i++;
            }
        }
        std::erase_if(
            read, [&](const ReadMark &m) { return m.until < count - seconds(history_seconds); });
        std::erase_if(exclusions,
                      [&](const Exclusion &e) { return e.until < count - seconds(120); });
    }

    void begin(const KeyedTone &tone) {
        std::int64_t first = std::max<std::int64_t>(
            {count - seconds(lookback_seconds), count - std::int64_t(history.size()) + 1, 0});
        for (const ReadMark &m : read)
            if (std::abs(m.hz - tone.hz) < same_tone_hz) first = std::max(first, m.until);
        for (const Exclusion &e : exclusions)
            if (tone.hz >= e.low && tone.hz <= e.high) first = std::max(first, e.until + 1);
        Track t;
        t.channel =
            std::make_unique<CwChannel>(rate, tone.hz, first, tone.amplitude, tone.noise_variance);
        t.last_seen = count;
        t.noise_variance = tone.noise_variance;
        for (int back = search.kept() - 1; back >= 1; back--)
            if (search.centre_sample(back) >= first) t.beside.push_back(look_beside(tone.hz, back));
        tracks.push_back(std::move(t));
        catch_up(tracks.back());
    }

    void catch_up(Track &t) {
        std::int64_t size = std::int64_t(history.size());
        while (t.channel->next_sample() < count) {
            std::int64_t from = t.channel->next_sample();
            std::int64_t at = from % size;
            std::int64_t n = std::min(count - from, size - at);
            t.channel->feed(history.data() + at, std::size_t(n), t.fresh);
        }
        for (Mark &m : t.fresh) {
            m.noise_variance = t.noise_variance;
            add(t, m);
        }
        t.fresh.clear();
        std::int64_t now = t.channel->next_sample();
        if (t.channel->keyed()) {
            if (now - t.channel->mark_start() > seconds(longest_mark_seconds)) end_line(t);
        } else if (now - t.channel->last_end() > seconds(line_gap_seconds)) {
            end_line(t);
        }
    }

    void add(Track &t, const Mark &m) {
        if (m.end - m.start > seconds(longest_mark_seconds)) {
            end_line(t);
            return;
        }
        if (!t.marks.empty() && m.start - t.marks.back().end > seconds(line_gap_seconds))
            end_line(t);
        t.marks.push_back(m);
        if (t.marks.size() >= most_marks) {
            end_line(t);
            return;
        }
        if (t.marks.size() >= fewest_for_full && t.marks.size() % check_every == 0) {
            MorseReading r = read_morse(t.marks, rate);
            if (r.text.size() > longest_line) {
                // The line is full: its first characters are written, the rest begin the next.
                std::size_t cut = r.first_mark[longest_line];
                std::vector<Mark> rest(t.marks.begin() + std::ptrdiff_t(cut), t.marks.end());
                t.marks.resize(cut);
                end_line(t);
                t.marks = std::move(rest);
            }
        }
    }

    void end_line(Track &t) {
        if (t.marks.empty()) return;
        std::vector<Mark> marks = std::move(t.marks);
        t.marks.clear();
        for (const Exclusion &q : quiets)
            if (t.channel->hz() >= q.low && t.channel->hz() <= q.high)
                std::erase_if(marks, [&](const Mark &m) { return m.start < q.until; });
        if (marks.empty()) return;
        if (write(t, marks, false)) return;
        // A line that is not Morse as a whole may be Morse up to a pause and something else
        // after it (a neighbour through the filter's skirt, or noise the thresholds found as
        // they came down), or the other way round: the longest run up to one of its longest
        // pauses that is Morse is written, then the longest from one to the end.
        std::vector<std::size_t> cuts; // marks that follow a pause
        for (std::size_t i = 1; i < marks.size(); i++)
            if (marks[i].start - marks[i - 1].end > seconds(pause_seconds)) cuts.push_back(i);
        auto pause = [&](std::size_t i) { return marks[i].start - marks[i - 1].end; };
        if (cuts.size() > most_cuts) {
            std::stable_sort(cuts.begin(), cuts.end(),
                             [&](std::size_t a, std::size_t b) { return pause(a) > pause(b); });
            cuts.resize(most_cuts);
            std::sort(cuts.begin(), cuts.end());
        }
        auto run = [&](std::size_t from, std::size_t to) {
            return std::vector<Mark>(marks.begin() + std::ptrdiff_t(from),
                                     marks.begin() + std::ptrdiff_t(to));
        };
        std::size_t from = 0;
        for (std::size_t k = cuts.size(); k-- > 0;)
            if (cuts[k] >= fewest_marks && write(t, run(0, cuts[k]), true)) {
                from = cuts[k];
                break;
            }
        for (std::size_t cut : cuts)
            if (cut >= from && marks.size() - cut >= fewest_marks &&
                write(t, run(cut, marks.size()), true))
                break;
    }

    // Writes the line of these marks when it is Morse and no MT-Hell row; a part of a line
    // must be Morse without a doubt at all: no character in it unknown.
    bool write(const Track &t, const std::vector<Mark> &marks, bool part) {
        MorseReading r = read_morse(marks, rate);
        if (part && r.unknown > 0) return false;
        std::string text = r.text.substr(0, longest_line);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        if (text.find_first_not_of("? ") == std::string::npos) return false;
        double hz = line_hz(t, marks);
        if (excluded(hz, marks.front().start)) return false;
        if (!reads_as_morse(r, marks, rate) || looks_like_mt_hell(marks, t.beside, rate))
            return false;
        // From the first character's first mark: a blip before it is no part of the line.
        std::size_t first = r.first_mark.empty() ? 0 : r.first_mark.front();
        lines.push_back(
            {marks[first].start, Speed::cw, hz, text, marks.back().start, line_snr(marks, first)});
        return true;
    }

    // The tone's SNR over the line's marks from first on, each weighed by the outputs it was
    // measured over.
    double line_snr(const std::vector<Mark> &marks, std::size_t first) const {
        // Each mark's excess (its power over the noise's through the filter, less one) times the
        // filter's noise bandwidth is its SNR in a band of 1 Hz.
        double per_hz = 0;
        long outputs = 0;
        for (std::size_t i = first; i < marks.size(); i++) {
            const Mark &m = marks[i];
            double noise = m.noise_variance * m.noise_gain;
            if (m.outputs == 0 || noise <= 0) continue;
            per_hz += (m.power / noise - 1) * m.noise_gain * rate * m.outputs;
            outputs += m.outputs;
        }
        return snr_db(outputs > 0 ? per_hz / double(outputs) : 0, 1);
    }

    // The tone's frequency over the line's marks, from their phases' turns.
    double line_hz(const Track &t, const std::vector<Mark> &marks) const {
        double sum = 0, weight = 0;
        for (const Mark &m : marks) {
            double w = std::abs(m.turn);
            if (w <= 0) continue;
            sum +=
                w * (m.hz + std::arg(m.turn) / (2 * std::numbers::pi * t.channel->lag_seconds()));
            weight += w;
        }
        return weight > 0 ? sum / weight : t.channel->hz();
    }
};

CwReader::CwReader(int rate_hz) : state_(std::make_unique<State>(rate_hz)) {}
CwReader::~CwReader() = default;

void CwReader::feed(const std::int16_t *samples, std::size_t n) {
    State &s = *state_;
    // Up to each spectrum at a time, so that what it finds acts at the same point of the
    // input however the input is cut up.
    while (n > 0) {
        std::size_t take = std::min(n, s.search.samples_to_spectrum());
        s.append(samples, take);
        bool made = s.search.feed(samples, take);
        samples += take;
        n -= take;
        if (made) s.look();
        for (Track &t : s.tracks)
            s.catch_up(t);
    }
}

void CwReader::finish() {
    State &s = *state_;
    for (Track &t : s.tracks) {
        s.catch_up(t);
        s.end_line(t);
    }
    s.tracks.clear();
}

std::vector<Line> CwReader::take_lines() {
    std::vector<Line> out = std::move(state_->lines);
    state_->lines.clear();
    return out;
}

void CwReader::quiet(double low_hz, double high_hz, std::int64_t until) {
    State &s = *state_;
    // Each signal's band as it is told of now; those long past are forgotten.
    std::erase_if(s.quiets, [&](const Exclusion &q) {
        return q.until + s.seconds(quiet_memory_seconds) < s.count;
    });
    for (Exclusion &q : s.quiets)
        if (std::abs(q.low - low_hz) < same_band_hz && std::abs(q.high - high_hz) < same_band_hz) {
            q.until = std::max(q.until, until);
            return;
        }
    s.quiets.push_back({low_hz, high_hz, until});
}

void CwReader::exclude(double low_hz, double high_hz, std::int64_t until) {
    State &s = *state_;
    // A signal told of again, its band where it has drifted to, is the same one.
    for (Exclusion &e : s.exclusions)
        if (low_hz < e.high && e.low < high_hz) {
            e.low = low_hz;
            e.high = high_hz;
            e.until = std::max(e.until, until);
            return;
        }
    s.exclusions.push_back({low_hz, high_hz, until});
}

} // namespace reader
