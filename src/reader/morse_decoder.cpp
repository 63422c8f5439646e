#include "reader/morse_decoder.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "transmit/mthell.h"

namespace reader {

namespace {

constexpr double shortest_dot = 0.02, longest_dot = 0.2, coarse_step = 1.12, dot_step = 1.02;
constexpr double worst_fit = 0.345;    // (ln 1.8)^2: a length this far off anything costs no more
constexpr double no_dots_share = 0.25; // of the worst fit a mark, when there is no dot at all
constexpr double longest_gap_seconds = 1.5; // longer gaps say nothing of the speed
// The speed is looked for over the marks (and their gaps) from a word's start on; one that
// differs from the followed one by more than a factor, and fits much better, is taken up.
// Drop-outs and blips are told against the speed over every few marks.
constexpr std::size_t anchor_marks = 8, anchor_window = 16;
constexpr double new_speed = 1.3, better_fit = 0.7;
constexpr double blip_dots = 0.3; // marks and gaps shorter than this are noise
// So is a mark alone between pauses (gaps longer than a word's), shorter than a dash and under
// this share of the line's median mark amplitude.
constexpr double pause_dots = 8, faint_dots = 2, faint_share = 0.65;
constexpr double follow = 0.15;                      // how fast the lengths follow the sender
constexpr double mark_reach = 1.45, gap_reach = 1.6; // a fit: within these factors
constexpr double character_gap_units = 2, word_gap_units = 5;
constexpr std::size_t fewest_for_bias = 3; // dots and gaps within characters
constexpr double most_bias = 0.35;         // of a dot

// The program's Morse table by pattern ('.' and '-'). It lives until the process ends: a
// reader still finishing its last line while the process exits (the transcript's thread,
// joined by an exit hook) reads it after static objects made later than the hook are gone.
const std::map<std::string, char> &patterns() {
    static const auto *table = new std::map<std::string, char>([] {
        std::map<std::string, char> t;
        for (int i = 0; i < nmorse; i++) {
            int l = length[i];
            if (l <= 0) continue; // sent as the character gap alone
            std::string p;
            for (int e = 1; e <= l; e++)
                p += (letts[i] >> (l - e)) & 1 ? '-' : '.';
            t.emplace(p, char(morsefirst + i));
        }
        return t;
    }());
    return *table;
}

// Marks' and gaps' lengths on a log scale, where a length's distance from k dots is
// ln(length) - ln(dot) - ln(k).
struct Logs {
    std::vector<double> marks, gaps;
};

Logs logs_of(const std::vector<double> &marks, const std::vector<double> &gaps) {
    Logs l;
    for (double m : marks)
        if (m > 0) l.marks.push_back(std::log(m));
    for (double g : gaps)
        if (g > 0 && g < longest_gap_seconds) l.gaps.push_back(std::log(g));
    return l;
}

// How badly a dot explains them: marks of one and three dots, gaps of one, three and seven.
// Marks that would all be dashes are held against a dot, as a third of a dot's length
// explains dots and their gaps as dashes and gaps of three as well as the dot itself does.
double misfit(const Logs &l, double log_dot) {
    static const double ln2 = std::log(2.0), ln3 = std::log(3.0), ln7 = std::log(7.0);
    auto fit = [](double x) { return std::min(x * x, worst_fit); };
    double score = 0;
    bool dots = false;
    for (double m : l.marks) {
        double x = m - log_dot;
        score += std::min(fit(x), fit(x - ln3));
        dots = dots || x < ln2;
    }
    if (!dots) score += no_dots_share * worst_fit * double(l.marks.size());
    for (double g : l.gaps) {
        double x = g - log_dot;
        score += std::min({fit(x), fit(x - ln3), fit(x - ln7)});
    }
    return score;
}

// Coarsely over the whole range first, then finely about the best coarse step.
double best_dot(const Logs &l) {
    const double coarse = std::log(coarse_step), fine = std::log(dot_step);
    double best = std::log(shortest_dot), least = INFINITY;
    for (double ld = std::log(shortest_dot); ld <= std::log(longest_dot) + 1e-9; ld += coarse) {
        double score = misfit(l, ld);
        if (score < least) least = score, best = ld;
    }
    double around = best;
    for (double ld = around - coarse; ld <= around + coarse + 1e-9; ld += fine) {
        double score = misfit(l, ld);
        if (score < least) least = score, best = ld;
    }
    return std::exp(best);
}

struct Keyed {
    double start, end; // seconds
    std::size_t first; // the mark it began as
    double amplitude;
};

// Up to count marks from `from` on, and the gap after each.
Logs logs_from(const std::vector<Keyed> &keyed, std::size_t from, std::size_t count) {
    std::vector<double> m, g;
    std::size_t to = std::min(keyed.size(), from + count);
    for (std::size_t i = from; i < to; i++) {
        m.push_back(keyed[i].end - keyed[i].start);
        if (i + 1 < keyed.size()) g.push_back(keyed[i + 1].start - keyed[i].end);
    }
    return logs_of(m, g);
}

// The speed at every anchor_marks-th mark: the dot that best fits the marks from there on
// (the last ones', near the line's end).
std::vector<double> anchor_dots(const std::vector<Keyed> &keyed) {
    std::vector<double> dots;
    for (std::size_t a = 0; a < keyed.size(); a += anchor_marks) {
        std::size_t from =
            keyed.size() > anchor_window ? std::min(a, keyed.size() - anchor_window) : 0;
        dots.push_back(best_dot(logs_from(keyed, from, anchor_window)));
    }
    return dots;
}

// Drop-outs within a mark joined, then blips between marks dropped, each against the speed
// about it.
std::vector<Keyed> cleaned(const std::vector<Keyed> &keyed) {
    std::vector<double> dots = anchor_dots(keyed);
    auto blip = [&](std::size_t i) { return blip_dots * dots[i / anchor_marks]; };
    std::vector<Keyed> joined;
    std::vector<std::size_t> place; // of each joined mark among the keyed
    for (std::size_t i = 0; i < keyed.size(); i++)
        if (!joined.empty() && keyed[i].start - joined.back().end < blip(i)) {
            joined.back().end = keyed[i].end;
        } else {
            joined.push_back(keyed[i]);
            place.push_back(i);
        }
    std::vector<Keyed> kept;
    std::vector<double> amplitudes;
    for (std::size_t j = 0; j < joined.size(); j++)
        if (joined[j].end - joined[j].start >= blip(place[j])) {
            kept.push_back(joined[j]);
            amplitudes.push_back(joined[j].amplitude);
        }
    if (kept.empty()) return kept;
    // In a pause the thresholds come down, to find the tone again should it have faded; what
    // they find alone in the pause, short and much weaker than the line's marks, is noise.
    std::nth_element(amplitudes.begin(), amplitudes.begin() + std::ptrdiff_t(amplitudes.size() / 2),
                     amplitudes.end());
    double typical = amplitudes[amplitudes.size() / 2];
    std::vector<Keyed> out;
    for (std::size_t i = 0; i < kept.size(); i++) {
        double dot = dots[std::min(i, dots.size() - 1) / anchor_marks];
        double before = i > 0 ? kept[i].start - kept[i - 1].end : INFINITY;
        double after = i + 1 < kept.size() ? kept[i + 1].start - kept[i].end : INFINITY;
        bool alone = std::min(before, after) > pause_dots * dot;
        bool faint = kept[i].amplitude < faint_share * typical &&
                     kept[i].end - kept[i].start < faint_dots * dot;
        if (!(alone && faint)) out.push_back(kept[i]);
    }
    return out;
}

double median_of(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Thresholds under the tone's half lengthen every mark and shorten every gap by as much; a
// dot and the gap within a character are sent as long, so half the difference of their
// medians is taken back off each edge.
void unbias(std::vector<Keyed> &keyed) {
    double dot = best_dot(logs_from(keyed, 0, anchor_window));
    std::vector<double> dots, gaps;
    for (std::size_t i = 0; i < keyed.size(); i++) {
        double m = keyed[i].end - keyed[i].start;
        if (m < 2 * dot) dots.push_back(m);
        if (i + 1 < keyed.size()) {
            double g = keyed[i + 1].start - keyed[i].end;
            if (g < 2 * dot) gaps.push_back(g);
        }
    }
    if (dots.size() < fewest_for_bias || gaps.size() < fewest_for_bias) return;
    double bias =
        std::clamp((median_of(dots) - median_of(gaps)) / 2, -most_bias * dot, most_bias * dot);
    for (Keyed &k : keyed) {
        k.start += bias / 2;
        k.end -= bias / 2;
    }
}

} // namespace

double fitting_dot(const std::vector<double> &marks, const std::vector<double> &gaps) {
    return best_dot(logs_of(marks, gaps));
}

MorseReading read_morse(const std::vector<Mark> &marks, int rate_hz) {
    MorseReading r;
    std::vector<Keyed> raw;
    for (std::size_t i = 0; i < marks.size(); i++)
        raw.push_back({double(marks[i].start) / rate_hz, double(marks[i].end) / rate_hz, i,
                       marks[i].amplitude});
    std::vector<Keyed> keyed = cleaned(raw);
    if (keyed.empty()) return r;
    unbias(keyed);
    double dot = best_dot(logs_from(keyed, 0, anchor_window)), dash = 3 * dot, gap = dot;
    r.dot_seconds = dot;
    double dot_sum = 0, dash_sum = 0, dot_squares = 0, dash_squares = 0, gap_squares = 0;
    auto square_log = [](double x) { return std::log(x) * std::log(x); };
    std::string pattern;
    std::size_t pattern_first = 0;
    bool word_start = true;
    auto character = [&] {
        auto found = patterns().find(pattern);
        char c = found != patterns().end() ? found->second : '?';
        (c == '?' ? r.unknown : r.known)++;
        if (c != '?') {
            r.formed += pattern.size() >= 2;
            r.distinct += r.text.find(c) == std::string::npos;
        }
        r.text += c;
        r.first_mark.push_back(pattern_first);
        pattern.clear();
    };
    for (std::size_t i = 0; i < keyed.size(); i++) {
        // A sender who changes speed by much is followed at once, his dash and gaps kept in
        // proportion to his dot: at a word's start, when the speed found from there on
        // differs from the one followed and explains the next marks and gaps clearly better.
        if (i > 0 && word_start && keyed.size() - i >= anchor_marks) {
            double there = best_dot(logs_from(keyed, i, anchor_window));
            if (std::abs(std::log(there / dot)) > std::log(new_speed)) {
                Logs next = logs_from(keyed, i, anchor_marks);
                if (misfit(next, std::log(there)) < better_fit * misfit(next, std::log(dot))) {
                    double scale = there / dot;
                    dot *= scale;
                    dash *= scale;
                    gap *= scale;
                }
            }
        }
        word_start = false;
        if (pattern.empty()) pattern_first = keyed[i].first;
        double m = keyed[i].end - keyed[i].start;
        if (m > (dot + dash) / 2) {
            r.dashes++;
            dash_sum += m;
            r.marks_fit += std::abs(std::log(m / dash)) < std::log(mark_reach);
            dash_squares += square_log(m / dash);
            dash += follow * (m - dash);
            pattern += '-';
        } else {
            r.dots++;
            dot_sum += m;
            r.marks_fit += std::abs(std::log(m / dot)) < std::log(mark_reach);
            dot_squares += square_log(m / dot);
            dot += follow * (m - dot);
            dash += follow / 3 * (3 * dot - dash);
            pattern += '.';
        }
        dash = std::clamp(dash, 2 * dot, 4.5 * dot);
        if (i + 1 == keyed.size()) break;
        double g = keyed[i + 1].start - keyed[i].end;
        if (g < character_gap_units * gap) {
            r.gaps++;
            r.gaps_fit += std::abs(std::log(g / gap)) < std::log(gap_reach);
            gap_squares += square_log(g / gap);
            gap += follow * (g - gap);
            gap = std::clamp(gap, 0.5 * dot, 2 * dot);
            continue;
        }
        character();
        if (g >= word_gap_units * gap) {
            word_start = true;
            r.text += ' ';
            r.first_mark.push_back(keyed[i + 1].first);
        }
    }
    character();
    if (r.dots > 0 && r.dashes > 0) r.dash_dots = (dash_sum / r.dashes) / (dot_sum / r.dots);
    if (r.dots > 0) r.dot_spread = std::sqrt(dot_squares / r.dots);
    if (r.dashes > 0) r.dash_spread = std::sqrt(dash_squares / r.dashes);
    if (r.gaps > 0) r.gap_spread = std::sqrt(gap_squares / r.gaps);
    return r;
}

} // namespace reader
