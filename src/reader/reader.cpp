#include "reader/reader.h"

#include <algorithm>
#include <cmath>

#include "reader/comb_search.h"
#include "reader/cw_reader.h"
#include "reader/speeds.h"
#include "reader/text_reader.h"
#include "reader/tone_channel.h"

namespace reader {

namespace {

constexpr double history_seconds = 60;
// How far back a newly found signal is read from: it is found some seconds after it began.
double lookback_seconds(Speed speed) {
    return speed == Speed::fast ? 12 : 45;
}
// How long a signal the search no longer sees is kept, its line permitting.
double linger_seconds(Speed speed) {
    return speed == Speed::fast ? 20 : 60;
}
constexpr std::size_t most_signals = 8;
// A signal's oscillators are moved to where the search sees its comb when they are this share
// of a tone spacing away from it.
constexpr double recentre_share = 0.15;

struct Signal {
    std::unique_ptr<ToneChannel> channel;
    std::unique_ptr<TextReader> text;
    std::int64_t last_seen; // the sample count when the search last saw its comb
    std::vector<Column> columns;

    double low() const { return channel->base_hz(); }
    double high() const { return channel->base_hz() + 8 * channel->spacing_hz(); }
};

// A band whose samples up to a point a signal that has gone already read.
struct ReadMark {
    double low, high;
    std::int64_t until;
};

// A comb the search has seen in the last spectra: a signal once it has been seen in the same
// place this many spectra running (a signal's first spectra hold only some of its tones, and
// can show its comb a tone off).
constexpr int sightings_needed = 3;
struct Sighting {
    Comb comb;
    int spectrum;
    int times;
};

bool overlap(double low1, double high1, double low2, double high2) {
    return low1 < high2 && low2 < high1;
}

} // namespace

struct Reader::State {
    int rate;
    CombSearch search;
    std::vector<std::int16_t> history; // a ring of the last samples
    std::int64_t count = 0;            // samples fed so far
    std::vector<Signal> signals;
    std::vector<ReadMark> marks;
    std::vector<Sighting> sightings;
    std::vector<Line> lines;
    CwReader cw; // reads the same samples for CW; its lines join these as they end

    explicit State(int rate_hz)
        : rate(rate_hz), search(rate_hz), history(std::size_t(history_seconds * rate_hz), 0),
          cw(rate_hz) {}

    void collect_cw() {
        for (Line &line : cw.take_lines())
            lines.push_back(std::move(line));
    }

    void append(const std::int16_t *samples, std::size_t n) {
        for (std::size_t i = 0; i < n; i++)
            history[std::size_t((count + std::int64_t(i)) % std::int64_t(history.size()))] =
                samples[i];
        count += std::int64_t(n);
    }

    // Each signal takes the samples it has not had yet.
    void catch_up(Signal &s) {
        double noise = search.noise_variance(s.channel->base_hz() + 4 * s.channel->spacing_hz());
        std::int64_t size = std::int64_t(history.size());
        while (s.channel->next_sample() < count) {
            std::int64_t from = s.channel->next_sample();
            std::int64_t at = from % size;
            std::int64_t n = std::min(count - from, size - at);
            s.channel->feed(history.data() + at, std::size_t(n), noise, s.columns);
        }
        for (const Column &c : s.columns)
            s.text->column(c);
        s.columns.clear();
        collect(s);
    }

    void collect(Signal &s) {
        for (Line &line : s.text->take_lines())
            lines.push_back(std::move(line));
    }

    void look() {
        int spectrum = search.spectra();
        std::vector<Sighting> seen;
        for (const Comb &comb : search.combs()) {
            double spacing = shape(comb.speed).spacing_hz;
            double low = comb.base_hz, high = comb.base_hz + 8 * spacing;
            bool known = false;
            for (Signal &s : signals)
                if (overlap(low, high, s.low(), s.high())) {
                    known = true;
                    if (s.channel->speed() != comb.speed) continue;
                    s.last_seen = count;
                    // The drift follower can lose a weak tone, or one that has moved on through
                    // a long gap; the search's spectrum still shows where the comb is.
                    double off = std::abs(comb.base_hz - s.channel->base_hz());
                    if (off > recentre_share * spacing && off < spacing / 2)
                        s.channel->move_to(comb.base_hz);
                }
            if (known) continue;
            int times = 1;
            for (const Sighting &before : sightings)
                if (before.comb.speed == comb.speed &&
                    std::abs(before.comb.base_hz - comb.base_hz) < spacing / 3 &&
                    before.spectrum == spectrum - 1)
                    times = std::max(times, before.times + 1);
            if (times >= sightings_needed && signals.size() < most_signals)
                begin(comb);
            else
                seen.push_back({comb, spectrum, times});
        }
        sightings = std::move(seen);
        // No CW is read where an MT-Hell signal's tones are: a row of one is a keyed tone too.
        for (const Signal &s : signals) {
            double half = s.channel->spacing_hz() / 2;
            cw.exclude(s.low() + half, s.high() - half, count);
        }

        // Signals the search has not seen for a while, and whose line has ended, are gone.
        for (std::size_t i = 0; i < signals.size();) {
            Signal &s = signals[i];
            double unseen = double(count - s.last_seen) / rate;
            if (unseen > linger_seconds(s.channel->speed()) && !s.text->in_line()) {
                s.text->finish();
                collect(s);
                marks.push_back({s.low(), s.high(), s.channel->next_sample()});
                signals.erase(signals.begin() + std::ptrdiff_t(i));
            } else {
                i++;
            }
        }
    }

    void begin(const Comb &comb) {
        double spacing = shape(comb.speed).spacing_hz;
        double low = comb.base_hz, high = comb.base_hz + 8 * spacing;
        std::int64_t first = count - std::int64_t(lookback_seconds(comb.speed) * rate);
        first = std::max<std::int64_t>({first, 0, count - std::int64_t(history.size()) + 1});
        for (const ReadMark &mark : marks)
            if (overlap(low, high, mark.low, mark.high)) first = std::max(first, mark.until);
        Signal s;
        s.channel = std::make_unique<ToneChannel>(comb.speed, rate, comb.base_hz, first);
        s.text = std::make_unique<TextReader>(comb.speed);
        s.last_seen = count;
        signals.push_back(std::move(s));
        catch_up(signals.back());
    }
};

Reader::Reader(int rate_hz) : state_(std::make_unique<State>(rate_hz)) {}
Reader::~Reader() = default;

void Reader::feed(const std::int16_t *samples, std::size_t n) {
    State &s = *state_;
    // Up to each spectrum at a time, so that its findings act at the same point of the input
    // however the input is cut up.
    while (n > 0) {
        std::size_t take = std::min(n, s.search.samples_to_spectrum());
        s.append(samples, take);
        bool made = s.search.feed(samples, take);
        s.cw.feed(samples, take);
        samples += take;
        n -= take;
        if (made) s.look();
        for (Signal &signal : s.signals)
            s.catch_up(signal);
        s.collect_cw();
    }
}

void Reader::finish() {
    State &s = *state_;
    for (Signal &signal : s.signals) {
        s.catch_up(signal);
        signal.channel->drain(signal.columns);
        for (const Column &c : signal.columns)
            signal.text->column(c);
        signal.columns.clear();
        signal.text->finish();
        s.collect(signal);
    }
    s.signals.clear();
    s.cw.finish();
    s.collect_cw();
}

std::vector<Line> Reader::take_lines() {
    std::vector<Line> out = std::move(state_->lines);
    state_->lines.clear();
    return out;
}

} // namespace reader
