#include "reader/reader.h"

#include <algorithm>
#include <cctype>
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
// How long an MT-Hell line waits for a CW line beside it (a CW line ends three seconds after
// its last element), how far beside its comb that CW may be, and how long CW lines are kept
// in mind for it.
constexpr double cw_wait_seconds = 6;
constexpr double cw_reach_hz = 50;
constexpr double cw_memory_seconds = 120;
// Beside a comb, CW elements that come while it sends glyphs are its outer rows' leakage, this
// many tone spacings out.
constexpr double quiet_reach = 1.5;
constexpr int text_characters = 3; // letters and digits that make a line text
// How much better than the spectrum's placement a comb a tone off must read to be taken.
constexpr double placement_margin = 2;
// How long after its first sample a signal is placed once more.
double confirm_seconds(Speed speed) {
    return speed == Speed::fast ? 12 : 50;
}
// A signal's oscillators are moved to where the search sees its comb when they are this share
// of a tone spacing away from it.
constexpr double recentre_share = 0.15;

struct Signal {
    std::unique_ptr<ToneChannel> channel;
    std::unique_ptr<TextReader> text;
    std::int64_t last_seen; // the sample count when the search last saw its comb
    std::vector<Column> columns;
    std::int64_t first = 0; // the first sample it was read from
    bool confirmed = false; // placed once more after it had sent for a while

    // The band its tones take, half a spacing beyond the outer ones.
    double low() const { return channel->base_hz() + 0.5 * channel->spacing_hz(); }
    double high() const { return channel->base_hz() + 7.5 * channel->spacing_hz(); }
};

// A band whose samples up to a point a signal that has gone already read.
struct ReadMark {
    double low, high;
    std::int64_t until;
};

// A comb the search has seen in the last spectra: a signal once it has been seen this many
// times (a signal's first spectra hold only some of its tones, and can show its comb a tone
// off). A Slow comb must be seen for longer: the lumps of a keyed CW signal's spectrum, or of
// a Fast signal's, can pass for one in a spectrum or two.
constexpr int most_missed = 2; // spectra in a row a comb may be missed and still be sighted
int sightings_needed(Speed speed) {
    return speed == Speed::fast ? 3 : 5;
}
struct Sighting {
    Comb comb;
    int spectrum;
    int times;
    std::int64_t since; // the sample count when it was first seen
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

    // MT-Hell lines wait a while before they are handed out: a CW signal keyed just beside a
    // comb (the terminal's own identification after its MT-Hell) leaks into its nearest row,
    // and what that row makes of it is no text. A line that a CW line read beside the comb
    // spans for the most part is dropped.
    std::vector<Line> held;
    struct CwSpan {
        double hz;
        std::int64_t first, last;
    };
    std::vector<CwSpan> cw_spans; // of the CW lines of late

    void collect_cw() {
        for (Line &line : cw.take_lines()) {
            cw_spans.push_back({line.centre_hz, line.first_sample, line.last_sample});
            lines.push_back(std::move(line));
        }
    }

    bool cw_beside(const Line &l) const {
        double spacing = shape(l.speed).spacing_hz;
        double reach = 3.5 * spacing + cw_reach_hz;
        std::int64_t length = std::max<std::int64_t>(1, l.last_sample - l.first_sample);
        for (const CwSpan &c : cw_spans) {
            if (std::abs(c.hz - l.centre_hz) > reach) continue;
            std::int64_t shared =
                std::min(c.last, l.last_sample) - std::max(c.first, l.first_sample);
            if (2 * shared > length) return true;
        }
        return false;
    }

    // Hands out the held lines whose wait is over (all of them at the end).
    void release(bool all) {
        std::int64_t wait = std::int64_t(cw_wait_seconds * rate);
        for (std::size_t i = 0; i < held.size();) {
            if (!all && held[i].last_sample + wait > count) {
                i++;
                continue;
            }
            if (!cw_beside(held[i])) lines.push_back(std::move(held[i]));
            held.erase(held.begin() + std::ptrdiff_t(i));
        }
        std::int64_t keep = std::int64_t(cw_memory_seconds * rate);
        std::erase_if(cw_spans, [&](const CwSpan &c) { return c.last + keep < count; });
    }

    void append(const std::int16_t *samples, std::size_t n) {
        for (std::size_t i = 0; i < n; i++)
            history[std::size_t((count + std::int64_t(i)) % std::int64_t(history.size()))] =
                samples[i];
        count += std::int64_t(n);
    }

    ToneChannel::SampleRing past() const {
        return {history.data(), std::int64_t(history.size()), count};
    }

    // Each signal takes the samples it has not had yet.
    void catch_up(Signal &s) {
        read_to_now(s);
        collect(s);
    }

    void read_to_now(Signal &s) {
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
    }

    // A signal ends: its line in progress too, and its lines are handed out as they stand.
    void end(Signal &s) {
        s.text->finish();
        s.confirmed = true;
        collect(s);
    }

    // A signal's lines are handed out once it has been placed for good.
    void collect(Signal &s) {
        if (!s.confirmed) return;
        for (Line &line : s.text->take_lines()) {
            // While a comb sends text, its outer rows leak into a CW channel just beside it.
            if (std::count_if(line.text.begin(), line.text.end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c));
                }) >= text_characters) {
                double beside = quiet_reach * s.channel->spacing_hz();
                std::int64_t column = std::int64_t(shape(s.channel->speed()).column_seconds * rate);
                cw.quiet(s.low() - beside, s.high() + beside, line.last_sample + column);
            }
            held.push_back(std::move(line));
        }
    }

    void look() {
        int spectrum = search.spectra();
        for (Signal &s : signals)
            s.channel->set_interferers(search.interferers(s.channel->speed(), s.channel->base_hz()),
                                       past());
        std::vector<Sighting> seen;
        for (const Comb &comb : search.combs()) {
            double spacing = shape(comb.speed).spacing_hz;
            double low = comb.base_hz + 0.5 * spacing, high = comb.base_hz + 7.5 * spacing;
            bool known = false;
            for (Signal &s : signals)
                if (overlap(low, high, s.low(), s.high())) {
                    known = true;
                    if (s.channel->speed() != comb.speed) continue;
                    s.last_seen = count;
                    // The drift follower can lose a weak tone, or one that has moved on through
                    // a long gap; the search's spectrum still shows where the comb is.
                    double off = std::abs(comb.base_hz - s.channel->base_hz());
                    if (off < spacing / 2) s.channel->anchor(comb.base_hz);
                    if (off > recentre_share * spacing && off < spacing / 2)
                        s.channel->move_to(comb.base_hz);
                }
            if (known) continue;
            // The same comb a tone off counts too (its glyphs place it when it is opened), and
            // so does one missed for a spectrum or two (a weak signal's comb comes and goes).
            int times = 1;
            std::int64_t since = count;
            for (Sighting &before : sightings)
                if (before.comb.speed == comb.speed &&
                    std::abs(before.comb.base_hz - comb.base_hz) < 1.5 * spacing &&
                    before.times + 1 > times) {
                    times = before.times + 1;
                    since = before.since;
                    before.times = 0; // taken over by this one
                }
            if (times >= sightings_needed(comb.speed) && signals.size() < most_signals)
                begin(comb, since);
            else
                seen.push_back({comb, spectrum, times, since});
        }
        // A comb missed for longer is forgotten.
        for (const Sighting &before : sightings)
            if (before.times > 0 && before.spectrum >= spectrum - most_missed)
                seen.push_back(before);
        sightings = std::move(seen);
        // No CW is read where an MT-Hell signal's tones are: a row of one is a keyed tone too.
        for (const Signal &s : signals)
            cw.exclude(s.low(), s.high(), count);

        for (Signal &s : signals)
            confirm(s);

        // Signals the search has not seen for a while, and whose line has ended, are gone.
        for (std::size_t i = 0; i < signals.size();) {
            Signal &s = signals[i];
            double unseen = double(count - s.last_seen) / rate;
            if (unseen > linger_seconds(s.channel->speed()) && !s.text->in_line()) {
                end(s);
                marks.push_back({s.low(), s.high(), s.channel->next_sample()});
                signals.erase(signals.begin() + std::ptrdiff_t(i));
            } else {
                i++;
            }
        }
    }

    // A comb seen since `since` opens a signal, read from the lookback before it was first seen.
    void begin(const Comb &comb, std::int64_t since) {
        double spacing = shape(comb.speed).spacing_hz;
        double low = comb.base_hz + 0.5 * spacing, high = comb.base_hz + 7.5 * spacing;
        std::int64_t first = since - std::int64_t(lookback_seconds(comb.speed) * rate);
        first = std::max<std::int64_t>({first, 0, count - std::int64_t(history.size()) + 1});
        for (const ReadMark &mark : marks)
            if (overlap(low, high, mark.low, mark.high)) first = std::max(first, mark.until);
        signals.push_back(placed(comb.speed, comb.base_hz, first, comb.slots));
        collect(signals.back());
    }

    // The spectrum can show a comb a tone off: a strong neighbour's or an interferer's skirt in
    // the slot beside it looks like a tone, and a font row seldom sent like none. The glyphs
    // tell: what was sent from first on is read with the comb where the spectrum shows it and
    // a tone either side, and the placement that reads as text best is kept. A signal is
    // placed when it is found, and once more when it has sent for a while.
    // The rows' gains start from the comb's slots (a receiver's filter edge through the comb
    // shows there), taken by their square root: a row the font seldom sends shows weak too.
    // Placed once more, they start from what the signal's reading has learned.
    Signal placed(Speed speed, double base_hz, std::int64_t first, const double *slots = nullptr,
                  const double *learned = nullptr) {
        double spacing = shape(speed).spacing_hz;
        Signal best;
        for (int shift : {0, -1, 1}) {
            Signal s;
            double base = base_hz + shift * spacing;
            s.channel = std::make_unique<ToneChannel>(speed, rate, base, first);
            s.channel->set_interferers(search.interferers(speed, base), past());
            if (slots || learned) {
                double gains[tones];
                for (int j = 0; j < tones; j++) {
                    int from = std::clamp(j + shift, 0, tones - 1);
                    gains[j] = learned ? learned[from] : std::sqrt(std::max(slots[from], 0.0));
                }
                s.text = std::make_unique<TextReader>(speed, gains);
            } else {
                s.text = std::make_unique<TextReader>(speed);
            }
            s.last_seen = count;
            s.first = first;
            read_to_now(s);
            if (!best.text || s.text->quality() > best.text->quality() + placement_margin)
                best = std::move(s);
        }
        return best;
    }

    // A signal that has sent for long enough since it was found is placed once more.
    void confirm(Signal &s) {
        if (s.confirmed || double(count - s.first) / rate < confirm_seconds(s.channel->speed()))
            return;
        // Read again from the start with the gains learned since (the first glyphs of a
        // tilted comb come before they are known), and the reading that reads best is kept;
        // no line has been handed out yet.
        double learned[tones];
        s.text->gains(learned);
        Signal again = placed(s.channel->speed(), s.channel->base_hz(), s.first, nullptr, learned);
        if (again.text->quality() > s.text->quality()) {
            again.last_seen = s.last_seen;
            s = std::move(again);
        }
        s.confirmed = true;
        collect(s);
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
        // Every signal is read up to the spectrum before its findings act on them, so that
        // they act on the same state however the input is cut up.
        if (made) {
            for (Signal &signal : s.signals)
                s.catch_up(signal);
            s.look();
        }
        for (Signal &signal : s.signals)
            s.catch_up(signal);
        s.collect_cw();
        s.release(false);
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
        s.end(signal);
    }
    s.signals.clear();
    s.cw.finish();
    s.collect_cw();
    s.release(true);
}

std::vector<Line> Reader::take_lines() {
    std::vector<Line> out = std::move(state_->lines);
    state_->lines.clear();
    return out;
}

} // namespace reader
