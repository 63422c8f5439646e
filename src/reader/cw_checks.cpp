#include "reader/cw_checks.h"

#include <algorithm>
#include <cmath>

namespace reader {

namespace {

constexpr double fastest_dot = 1.2 / 40, slowest_dot = 1.2 / 10;
constexpr int fewest_formed = 3, fewest_distinct = 3, fewest_of_each = 2;
constexpr double least_dash_dots = 2.2, most_dash_dots = 4.2;
constexpr double marks_fit_share = 0.85, gaps_fit_share = 0.8;
// How far a sender's dots, dashes and gaps may stray from their lengths (the root mean square
// of their logarithms' distance): a hand's keying and the noise down to -6 dB stay within,
// runs of RTTY's bits or a voice's syllables taken for dots and dashes do not (their dashes
// least of all: a dash's length is the surest).
constexpr double most_dot_spread = 0.45, most_dash_spread = 0.2, most_gap_spread = 0.45;
constexpr int most_unknown_in = 4;     // characters: at most one in four '?'
constexpr double least_over_noise = 3; // the marks' median amplitude over the noise's
// The median of |ln| of a mark's amplitude over the last one's of its kind: fading changes a
// tone's level slowly, a voice's from one syllable to the next.
constexpr double most_level_step = 0.35;

// Marks that start at the same pace as the one before (within this share of it), this many in
// a row, are no text.
constexpr double same_pace = 0.06;
constexpr int most_paced = 10;

// A neighbour keyed with the line: this strong beside it, on with it this much more often than
// by chance (the phi coefficient of their on-or-off series); loosely, for a line keyed in
// whole columns.
constexpr double keyed_share = 0.2, keyed_corr = 0.15;
constexpr double loose_share = 0.1, loose_corr = 0.1;
constexpr double columns_share = 0.8; // of marks and gaps whole columns long
constexpr double column_reach = 0.15; // of a column either side

// The share of the marks and the gaps (up to a second and a half) that are a whole number of
// columns long.
double column_fit(const std::vector<Mark> &marks, int rate_hz, double column) {
    int fit = 0, all = 0;
    auto look = [&](std::int64_t samples) {
        double columns = double(samples) / rate_hz / column;
        if (double(samples) / rate_hz > 1.5) return;
        all++;
        fit +=
            columns >= 1 - column_reach && std::abs(columns - std::round(columns)) <= column_reach;
    };
    for (std::size_t i = 0; i < marks.size(); i++) {
        look(marks[i].end - marks[i].start);
        if (i + 1 < marks.size()) look(marks[i + 1].start - marks[i].end);
    }
    return all > 0 ? double(fit) / all : 0;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

} // namespace

bool reads_as_morse(const MorseReading &r, const std::vector<Mark> &marks, int rate_hz) {
    int elements = r.dots + r.dashes;
    // A dot's level is measured over less of its length than a dash's: each is held to the
    // last of its kind.
    std::vector<double> over, steps;
    const Mark *last[2] = {nullptr, nullptr};
    for (const Mark &m : marks) {
        over.push_back(m.amplitude / std::max(m.noise, 1e-9));
        bool dash = double(m.end - m.start) > 2 * r.dot_seconds * rate_hz;
        if (const Mark *before = last[dash])
            steps.push_back(std::abs(
                std::log(std::max(m.amplitude, 1e-9) / std::max(before->amplitude, 1e-9))));
        last[dash] = &m;
    }
    double snr = median(over), step = median(steps);
    // Text never keys many marks in a row at one unchanging pace (within a character at most
    // four, across characters only runs of E, T and the like): a beat between tones (a Slow
    // MT-Hell signal's rows within the channel) or any steady modulation does.
    int run = 0, longest_run = 0;
    for (std::size_t i = 2; i < marks.size(); i++) {
        double pace = double(marks[i].start - marks[i - 1].start);
        double before = double(marks[i - 1].start - marks[i - 2].start);
        run = std::abs(pace - before) < same_pace * pace ? run + 1 : 0;
        longest_run = std::max(longest_run, run);
    }
    return r.dot_seconds >= fastest_dot && r.dot_seconds <= slowest_dot &&
           r.formed >= fewest_formed && r.distinct >= fewest_distinct &&
           r.unknown * most_unknown_in <= r.known + r.unknown && r.dots >= fewest_of_each &&
           r.dashes >= fewest_of_each && r.dash_dots >= least_dash_dots &&
           r.dash_dots <= most_dash_dots && r.marks_fit >= marks_fit_share * elements &&
           r.gaps_fit >= gaps_fit_share * r.gaps && r.dot_spread <= most_dot_spread &&
           r.dash_spread <= most_dash_spread && r.gap_spread <= most_gap_spread &&
           snr >= least_over_noise && step <= most_level_step && longest_run < most_paced;
}

bool looks_like_mt_hell(const std::vector<Mark> &marks, const std::vector<Beside> &beside,
                        int rate_hz) {
    if (marks.empty()) return false;
    // Over the spectra within the line: each neighbour's mean excess over the tone's, and how
    // much more often than by chance it is on when the tone is (each on over a fifth of the
    // tone's mean excess: the tone's own keying clicks, far under it, are not a neighbour
    // keyed with it).
    std::int64_t from = marks.front().start, to = marks.back().end;
    constexpr int n = 2 * beside_reach + 1;
    double sum[n] = {};
    int count = 0;
    for (const Beside &b : beside)
        if (b.centre >= from && b.centre <= to) {
            count++;
            for (int j = 0; j < n; j++)
                sum[j] += std::max(0.0f, b.excess[std::size_t(j)]);
        }
    if (count < 4) return false;
    double mean0 = sum[beside_reach] / count;
    if (mean0 <= 0) return false;
    double on_level = 0.2 * mean0;
    int on0 = 0, on[n] = {}, both[n] = {};
    for (const Beside &b : beside)
        if (b.centre >= from && b.centre <= to) {
            bool tone = b.excess[beside_reach] >= on_level;
            on0 += tone;
            for (int j = 0; j < n; j++) {
                bool it = b.excess[std::size_t(j)] >= on_level;
                on[j] += it;
                both[j] += it && tone;
            }
        }
    int keyed_with = 0, loosely = 0;
    bool beside_it = false;
    for (int j = 0; j < n; j++) {
        if (j == beside_reach) continue;
        // The phi coefficient of the two on-or-off series.
        double p0 = double(on0) / count, pj = double(on[j]) / count, pb = double(both[j]) / count;
        double spread = p0 * (1 - p0) * pj * (1 - pj);
        double corr = spread > 0 ? (pb - p0 * pj) / std::sqrt(spread) : 0;
        double share = sum[j] / count / mean0;
        if (share >= keyed_share && corr >= keyed_corr) {
            keyed_with++;
            beside_it = beside_it || std::abs(j - beside_reach) == 1;
        }
        loosely += share >= loose_share && corr >= loose_corr;
    }
    // A tone keyed with its neighbour 25 Hz away, or with two at the comb's spacing, is a row
    // of a Fast comb; one keyed in whole columns with any tone at the spacing beside it, a
    // row of either speed.
    double columns = std::max(column_fit(marks, rate_hz, 0.1), column_fit(marks, rate_hz, 1.0));
    return beside_it || keyed_with >= 2 || (columns >= columns_share && loosely >= 1);
}

} // namespace reader
