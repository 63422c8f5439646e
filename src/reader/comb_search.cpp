#include "reader/comb_search.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "reader/speeds.h"

namespace reader {

namespace {

constexpr double average_seconds = 6.0;  // the spectrum's memory
constexpr std::size_t segment_bins = 64; // the floor is a median per segment of this many bins
constexpr int floor_reach = 4;           // segments either side whose lowest median is the floor
constexpr double usable_share = 0.97;    // of the band that may give the floor: 2425 Hz at 5000
constexpr int centre_rounds = 4;         // of finding a comb's tones' centre
constexpr double most_over_median = 20;
// A Slow comb inside a Fast one's band whose slots stand this much stronger is a real Slow
// signal, and the Fast comb its skirts.
constexpr double slow_over_fast = 4;
// A gap between two tones standing this many times over the slots' mean holds a line of its own.
constexpr double line_over_slots = 2;
constexpr double even_slots = 0.25; // and its weakest slot this share of their median
// An interferer is a line that stands this many times over the floor and no less than this
// share of the comb's strongest tone, within this many tone spacings beside the comb.
constexpr double interferer_over_floor = 30;
constexpr double interferer_share = 0.3;
constexpr double interferer_reach = 5;
// An interferer is a lone line when no other stands within this many tone spacings of it.
constexpr double lone_reach = 4;
constexpr double weakest_share = 1e-5; // the weakest comb kept: 50 dB under the strongest
constexpr double skirt_share = 1e-3;   // nor 30 dB under a comb
constexpr double skirt_reach_hz = 400; // whose tones start this near

// How a speed's comb is looked for: each tone's slot (half width), how far a slot must stand
// over the floor (power / floor - 1), and how little the slots outside may show against it.
struct SearchShape {
    double slot_hz;
    double threshold;
    double outside_share;
    double gap_hz; // half the width looked at in the middle between two tones
};

SearchShape search_shape(Speed speed) {
    return speed == Speed::fast ? SearchShape{5.0, 1.0, 0.3, 2.5} : SearchShape{1.0, 2.0, 0.3, 0.5};
}

} // namespace

CombSearch::CombSearch(int rate_hz) : rate_(rate_hz) {
    size_ = 1;
    while (double(size_) < 1.5 * rate_hz)
        size_ <<= 1;
    hop_ = size_ / 2;
    bin_hz_ = double(rate_hz) / double(size_);
    window_.resize(size_);
    window_power_ = 0;
    for (std::size_t i = 0; i < size_; i++) {
        window_[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (double(i) + 0.5) / double(size_));
        window_power_ += window_[i] * window_[i];
    }
    input_.assign(size_, 0.0);
    block_.assign(size_, 0.0);
    power_.assign(size_ / 2, 0.0);
    transform_ = PowerSpectrum(size_);
    average_.assign(size_ / 2, 0.0);
    floor_.assign(size_ / 2, 1.0);
    ratio_sums_.assign(size_ / 2 + 1, 0.0);
}

bool CombSearch::feed(const std::int16_t *samples, std::size_t n) {
    bool made = false;
    for (std::size_t i = 0; i < n; i++) {
        input_[next_] = samples[i];
        next_ = next_ + 1 == size_ ? 0 : next_ + 1;
        if (filled_ < size_) {
            if (++filled_ < size_) continue;
        } else if (++since_ < hop_) {
            continue;
        }
        since_ = 0;
        analyse();
        made = true;
    }
    return made;
}

void CombSearch::analyse() {
    for (std::size_t i = 0, k = next_; i < size_; i++) { // oldest first
        block_[i] = input_[k] * window_[i];
        k = k + 1 == size_ ? 0 : k + 1;
    }
    transform_.power(block_.data(), power_.data());
    spectra_++;
    double keep = std::exp(-double(hop_) / rate_ / average_seconds);
    double weight = std::max(1.0 / spectra_, 1 - keep);
    for (std::size_t k = 0; k < size_ / 2; k++)
        average_[k] += weight * (power_[k] - average_[k]);
    find_floor();
    combs_.clear();
    for (Speed speed : speeds)
        find_combs(speed);
    // A strong Fast signal's keying fills its band with lines that can pass for a Slow comb's
    // narrow tones; a Slow comb within a Fast one's band is taken for that, not for a signal.
    auto band = [](const Comb &c) {
        double spacing = shape(c.speed).spacing_hz;
        return std::pair{c.base_hz, c.base_hz + 8 * spacing};
    };
    // The other way about, strong Slow signals' narrow lines and their keying's skirts can
    // fill a Fast comb's broad slots: then the Slow combs' lines stand far over the Fast
    // slots' mean, and the Fast comb is what goes.
    auto overlapping = [&](const Comb &a, const Comb &b) {
        auto [low, high] = band(a);
        auto [other_low, other_high] = band(b);
        return low < other_high && other_low < high;
    };
    std::vector<bool> ghost(combs_.size(), false);
    for (std::size_t i = 0; i < combs_.size(); i++)
        for (std::size_t k = 0; k < combs_.size(); k++) {
            const Comb &fast = combs_[i], &slow = combs_[k];
            if (fast.speed != Speed::fast || slow.speed != Speed::slow) continue;
            if (!overlapping(fast, slow)) continue;
            if (slow.power > slow_over_fast * fast.power)
                ghost[i] = true;
            else
                ghost[k] = true;
        }
    std::size_t at = 0;
    std::erase_if(combs_, [&](const Comb &) { return ghost[at++]; });
    // A comb far under the strongest is a clean signal's own faint products (its keying's
    // lines, the converters' distortion), which show over a floor of bare quantisation.
    double strongest = 0;
    for (const Comb &c : combs_)
        strongest = std::max(strongest, c.power);
    std::erase_if(combs_, [&](const Comb &c) { return c.power < strongest * weakest_share; });
    // Nor is a comb in the skirt of a far stronger one beside it: a clean signal's keying
    // slopes away over hundreds of hertz, far over a quiet floor.
    std::vector<bool> skirt(combs_.size(), false);
    for (std::size_t i = 0; i < combs_.size(); i++)
        for (const Comb &other : combs_) {
            double apart = std::abs(other.base_hz - combs_[i].base_hz);
            if (apart < skirt_reach_hz && combs_[i].power < skirt_share * other.power)
                skirt[i] = true;
        }
    std::size_t next = 0;
    std::erase_if(combs_, [&](const Comb &) { return skirt[next++]; });
    std::stable_sort(combs_.begin(), combs_.end(),
                     [](const Comb &a, const Comb &b) { return a.score > b.score; });
}

void CombSearch::find_floor() {
    std::size_t bins = average_.size();
    std::size_t segments = (bins + segment_bins - 1) / segment_bins;
    std::vector<double> medians(segments), part;
    // An average of few spectra has its median below its mean (a single one's is ln 2 of it).
    double keep = std::exp(-double(hop_) / rate_ / average_seconds);
    double averaged = std::min(double(spectra_), 1 / (1 - keep));
    double to_mean = averaged / (averaged - 1.0 / 3);
    for (std::size_t s = 0; s < segments; s++) {
        std::size_t from = s * segment_bins, to = std::min(bins, from + segment_bins);
        part.assign(average_.begin() + std::ptrdiff_t(from), average_.begin() + std::ptrdiff_t(to));
        std::nth_element(part.begin(), part.begin() + std::ptrdiff_t(part.size() / 2), part.end());
        medians[s] = part[part.size() / 2] * to_mean;
    }
    const long usable = long(usable_share * double(bins) / double(segment_bins));
    for (std::size_t s = 0; s < segments; s++) {
        double lowest = medians[s];
        // Segments at the band's top, where an input converted from another rate rolls off,
        // are lower than the noise the tones sit in, and are not taken for the floor
        // elsewhere.
        for (int d = -floor_reach; d <= floor_reach; d++) {
            long t = long(s) + d;
            if (t >= 0 && t < long(segments) && (d == 0 || t < usable))
                lowest = std::min(lowest, medians[std::size_t(t)]);
        }
        lowest = std::max(lowest, 1e-9);
        std::size_t from = s * segment_bins, to = std::min(bins, from + segment_bins);
        for (std::size_t k = from; k < to; k++)
            floor_[k] = lowest;
    }
    ratio_sums_[0] = 0;
    for (std::size_t k = 0; k < bins; k++)
        ratio_sums_[k + 1] = ratio_sums_[k] + average_[k] / floor_[k];
}

double CombSearch::excess(double hz, double half_width) const {
    long from = long(std::ceil((hz - half_width) / bin_hz_));
    long to = long(std::floor((hz + half_width) / bin_hz_));
    from = std::max(from, 1L);
    to = std::min(to, long(average_.size()) - 1);
    if (to < from) return 0;
    return (ratio_sums_[std::size_t(to + 1)] - ratio_sums_[std::size_t(from)]) /
               double(to - from + 1) -
           1;
}

void CombSearch::find_combs(Speed speed) {
    SpeedShape timing = shape(speed);
    SearchShape look = search_shape(speed);
    double spacing = timing.spacing_hz;
    double lowest = std::max(2 * spacing, 50.0);
    double highest = rate_ / 2.0 - 9 * spacing - 20;
    struct Candidate {
        double base, score, power;
        double slots[tones];
    };
    std::vector<Candidate> found;
    // Each bin's slot excess, once; a candidate looks its tones up, and most are given up at
    // their second weak tone.
    slot_.resize(average_.size());
    for (std::size_t k = 0; k < slot_.size(); k++)
        slot_[k] = excess(double(k) * bin_hz_, look.slot_hz);
    auto slot_at = [&](double hz) {
        long k = std::lround(hz / bin_hz_);
        return k >= 0 && k < long(slot_.size()) ? slot_[std::size_t(k)] : 0.0;
    };
    for (double base = std::ceil(lowest / bin_hz_) * bin_hz_; base <= highest; base += bin_hz_) {
        double slot[tones];
        int weak = 0;
        for (int j = 0; j < tones && weak < 2; j++) {
            slot[j] = slot_at(base + (j + 1) * spacing);
            weak += slot[j] < look.threshold;
        }
        if (weak >= 2) continue; // all but one stand clear
        double mean = 0;
        for (double s : slot)
            mean += s / tones;
        // Text sounds every row of the font for a fair share of its columns, so no slot
        // outshines the comb's middle one by far; a strong signal of the other speed in one
        // slot, with its keying's skirts in the slots beside it, does.
        double sorted[tones];
        std::copy(slot, slot + tones, sorted);
        std::nth_element(sorted, sorted + tones / 2, sorted + tones);
        if (*std::max_element(slot, slot + tones) > most_over_median * sorted[tones / 2]) continue;
        // A tone just outside stands over the spectrum either side of it; the skirt of a
        // strong neighbour beside the comb slopes through the slot and does not.
        auto bump = [&](double hz) {
            return slot_at(hz) - 0.5 * (excess(hz - spacing / 2, look.gap_hz) +
                                        excess(hz + spacing / 2, look.gap_hz));
        };
        double outside = std::max(bump(base), bump(base + 8 * spacing));
        if (outside > look.outside_share * mean) continue;
        // Between the tones the spectrum dips: at Slow to the floor (narrow lines), at Fast
        // to their keying's skirts. A smooth slope (another signal's skirt) or a dense
        // forest of lines does not.
        // One gap far over the tones, or over the floor where every other gap lies at it, is
        // an interferer there (a CW signal between two tones) and is left out.
        double gaps = 0, largest = 0;
        for (int j = 0; j <= tones; j++) {
            double gap = excess(base + (j + 0.5) * spacing, look.gap_hz);
            gaps += gap;
            largest = std::max(largest, gap);
        }
        double others = (gaps - largest) / tones;
        // (Only at Fast, where a CW signal fits between two tones, and where every slot shows
        // a tone of its own: a lone keyed line's skirts fade away from it across the slots,
        // and a Fast signal's tones fill the gaps of a Slow comb inside it.)
        const bool even = speed == Speed::fast &&
                          *std::min_element(slot, slot + tones) >= even_slots * sorted[tones / 2];
        double between = (others <= 0 && largest > 0) || (even && largest > line_over_slots * mean)
                             ? others
                             : gaps / (tones + 1);
        if (between > look.outside_share * mean) continue;
        double power = 0; // the slots' mean power, over the floor
        for (int j = 0; j < tones; j++) {
            long k = std::clamp(long(std::lround((base + (j + 1) * spacing) / bin_hz_)), 0L,
                                long(floor_.size()) - 1);
            power += slot[j] * floor_[std::size_t(k)] / tones;
        }
        Candidate found_here{base, mean * tones, power, {}};
        std::copy(slot, slot + tones, found_here.slots);
        found.push_back(found_here);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate &a, const Candidate &b) { return a.score > b.score; });
    std::vector<Candidate> kept;
    for (const Candidate &c : found) {
        bool near = false;
        for (const Candidate &k : kept)
            near = near || std::abs(k.base - c.base) < 7 * spacing; // they would share a tone
        if (near) continue;
        kept.push_back(c);
        // Where the tones really are: each slot's centre of power over the floor (one floor
        // for the slot: the floor steps from segment to segment, and a step inside a slot
        // would pull its centre aside), the slots moved onto it and weighed again, as a
        // slot off a tone's middle sees only part of it.
        double base = c.base;
        // Each slot says where its tone lies; the middle of what they say counts, so that a
        // carrier in one slot's reach does not pull the comb onto itself.
        for (int round = 0; round < centre_rounds; round++) {
            double offsets[tones];
            int said = 0;
            for (int j = 1; j <= tones; j++) {
                double centre = base + j * spacing;
                long from = long(std::ceil((centre - look.slot_hz) / bin_hz_));
                long to = long(std::floor((centre + look.slot_hz) / bin_hz_));
                long middle =
                    std::clamp(long(std::lround(centre / bin_hz_)), 0L, long(floor_.size()) - 1);
                double floor = floor_[std::size_t(middle)];
                double offset = 0, weight = 0;
                for (long k = std::max(from, 1L); k <= to && k < long(average_.size()); k++) {
                    double e = average_[std::size_t(k)] - floor;
                    if (e <= 0) continue;
                    offset += e * (double(k) * bin_hz_ - centre);
                    weight += e;
                }
                if (weight > 0) offsets[said++] = offset / weight;
            }
            if (said == 0) break;
            std::nth_element(offsets, offsets + said / 2, offsets + said);
            base += std::clamp(offsets[said / 2], -look.slot_hz, look.slot_hz);
        }
        Comb comb{speed, base, c.score, c.power, {}};
        std::copy(c.slots, c.slots + tones, comb.slots);
        combs_.push_back(comb);
    }
}

std::vector<Interferer> CombSearch::interferers(Speed speed, double base_hz) const {
    const double spacing = shape(speed).spacing_hz;
    const double bandwidth = 1 / shape(speed).column_seconds;
    const long bins = long(average_.size());
    auto bin_of = [&](double hz) {
        return std::clamp(long(std::lround(hz / bin_hz_)), 1L, bins - 2);
    };
    // The comb's strongest tone, at its peak.
    double tone_peak = 0;
    for (int j = 1; j <= tones; j++)
        for (long k = bin_of(base_hz + j * spacing - search_shape(speed).slot_hz);
             k <= bin_of(base_hz + j * spacing + search_shape(speed).slot_hz); k++)
            tone_peak = std::max(tone_peak, average_[std::size_t(k)]);
    struct Found {
        double hz, power;
    };
    std::vector<Found> found;
    const long reach = std::max(2L, long(std::lround(0.2 * bandwidth / bin_hz_)));
    const double margin = interferer_reach * spacing, lone = lone_reach * spacing;
    for (long k = bin_of(base_hz - margin - lone);
         k <= bin_of(base_hz + 8 * spacing + margin + lone); k++) {
        double p = average_[std::size_t(k)];
        if (p < interferer_share * tone_peak || p < interferer_over_floor * floor_[std::size_t(k)])
            continue;
        bool peak = true;
        for (long d = -reach; d <= reach && peak; d++)
            if (d != 0 && k + d >= 0 && k + d < bins)
                peak = average_[std::size_t(k + d)] < p ||
                       (d > 0 && average_[std::size_t(k + d)] == p);
        if (!peak) continue;
        // Where the line's middle lies between the bins: a parabola through the peak's logs.
        double a = std::log(std::max(average_[std::size_t(k - 1)], 1e-30)), b = std::log(p),
               c = std::log(std::max(average_[std::size_t(k + 1)], 1e-30));
        double shift = a - 2 * b + c < 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
        double hz = (double(k) + std::clamp(shift, -0.5, 0.5)) * bin_hz_;
        // A tone's own line is no interferer.
        bool tone = false;
        for (int j = 1; j <= tones; j++)
            tone = tone || std::abs(hz - base_hz - j * spacing) < 0.6 * bandwidth;
        if (!tone) found.push_back({hz, p});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found &x, const Found &y) { return x.power > y.power; });
    // Lines beyond the reach count only to tell whether one within it stands alone.
    std::vector<Interferer> out;
    for (const Found &f : found) {
        if (f.hz < base_hz - margin || f.hz > base_hz + 8 * spacing + margin) continue;
        // (Lines within a column's bandwidth of it are its own keying's skirts.)
        bool alone = true;
        for (const Found &other : found) {
            double apart = std::abs(other.hz - f.hz);
            alone = alone && (apart < bandwidth || apart > lone);
        }
        out.push_back({f.hz, alone});
    }
    return out;
}

double CombSearch::noise_variance(double hz) const {
    long k = std::clamp(long(std::lround(hz / bin_hz_)), 0L, long(floor_.size()) - 1);
    return floor_[std::size_t(k)] / window_power_;
}

} // namespace reader
