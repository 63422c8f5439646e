#include "reader/cw_channel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "reader/morse_decoder.h"

namespace reader {

namespace {

constexpr double step_target_seconds = 0.0024;
// The moving sum: most of a dot (the longer the less noise; never as long as a gap between
// elements, which it would fill), between these.
constexpr double shortest_sum_seconds = 0.018, longest_sum_seconds = 0.06;
constexpr double sum_dots = 0.7;
constexpr int phase_lag = 4; // outputs between the two a mark's phase turn is taken from
// The thresholds between the noise's envelope (0) and the tone's (1), and never under these
// multiples of the noise's mean envelope: the upper one a noise envelope passes about once
// in a thousand looks.
constexpr double upper_share = 0.6, lower_share = 0.4;
constexpr double upper_over_noise = 3.0, lower_over_noise = 2.3;
// How fast the levels follow: the tone's within a mark, its fall while unkeyed (towards a few
// times the noise), and the noise's.
constexpr double level_seconds = 0.03, level_fall_seconds = 4.0;
constexpr double level_floor_over_noise = 4;
constexpr double noise_seconds = 1.0;
// The oscillator moves by this share of a mark's measured offset (one nearer than the step's
// limit), up to this far from where it began.
constexpr double follow_share = 0.3, farthest_hz = 8, farthest_step_hz = 6;
constexpr int follow_outputs = 4; // a mark's settled outputs before its offset is trusted
// The speed: followed mark by mark, and found anew every few marks from the last ones and
// their gaps.
constexpr std::size_t speed_marks = 24, speed_every = 8;
constexpr double dot_follow = 0.25, refit_factor = 1.4;
constexpr double blip_dots = 0.5, gap_blip_dots = 0.3, longest_gap_seconds = 1.5;
constexpr double shortest_dot = 0.025, longest_dot = 0.15;

} // namespace

CwChannel::CwChannel(int rate_hz, double hz, std::int64_t first, double amplitude,
                     double noise_variance)
    : rate_(rate_hz), hz_(hz), start_hz_(hz), first_(first), next_(first),
      noise_variance_(noise_variance), last_end_(first) {
    decimation_ = std::max(1, int(std::lround(rate_hz * step_target_seconds)));
    int longest = int(std::ceil(longest_sum_seconds * rate_hz / decimation_));
    ring_.assign(std::size_t(longest), 0.0);
    recent_.assign(std::size_t(phase_lag + 1), 0.0);
    envelopes_.assign(std::size_t(longest + 1), 0.0);
    set_rotation();
    set_length(int(std::lround(sum_dots * dot_seconds_ * rate_hz / decimation_)));
    wanted_length_ = length_;
    noise_ = std::sqrt(noise_variance_ * noise_gain_) * std::sqrt(std::numbers::pi) / 2;
    level_ = std::max(amplitude / 2, level_floor_over_noise * noise_);
    settled_ = length_ + 1; // the filters full
}

double CwChannel::lag_seconds() const {
    return phase_lag * double(decimation_) / rate_;
}

void CwChannel::set_rotation() {
    double per_sample = -2 * std::numbers::pi * hz_ / rate_;
    std::size_t d = std::size_t(decimation_);
    turns_.resize(4 * d);
    for (std::size_t i = 0; i < d; i++) {
        turns_[i] = std::cos(per_sample * double(i));
        turns_[d + i] = std::sin(per_sample * double(i));
        turns_[2 * d + i] = double(i) * turns_[i];
        turns_[3 * d + i] = double(i) * turns_[d + i];
    }
    step_rotation_ = std::polar(1.0, per_sample * decimation_);
}

double CwChannel::centre(double x) const {
    return double(first_) + (x - (length_ - 1) / 2.0) * decimation_ - 1;
}

// The moving sum's length, and the noise's power through the triangle and it (the taps'
// squares summed, the filters' gain being one).
void CwChannel::set_length(int outputs) {
    int shortest = std::max(1, int(std::lround(shortest_sum_seconds * rate_ / decimation_)));
    outputs = std::clamp(outputs, shortest, int(ring_.size()));
    if (outputs == length_) return;
    double before = noise_gain_;
    length_ = outputs;
    std::size_t d = std::size_t(decimation_), l = std::size_t(length_);
    std::vector<double> taps((l - 1) * d + 2 * d - 1, 0.0);
    for (std::size_t s = 0; s < l; s++)
        for (std::size_t i = 0; i < 2 * d - 1; i++)
            taps[s * d + i] += double(std::min(i + 1, 2 * d - 1 - i)) / double(d * d) / double(l);
    noise_gain_ = 0;
    for (double t : taps)
        noise_gain_ += t * t;
    if (steps_ > 0) noise_ *= std::sqrt(noise_gain_ / before);
    // The sum of the last length_ outputs, anew.
    moving_ = 0;
    std::int64_t size = std::int64_t(ring_.size());
    for (std::int64_t k = 1; k <= length_; k++)
        moving_ += ring_[std::size_t(((steps_ - k) % size + size) % size)];
}

void CwChannel::feed(const std::int16_t *samples, std::size_t n, std::vector<Mark> &marks) {
    const double d = decimation_;
    for (std::size_t i = 0; i < n;) {
        const double *tr = turns_.data(), *ti = tr + decimation_, *ur = ti + decimation_,
                     *ui = ur + decimation_;
        // A step's samples against the oscillator's turns from the step's start: its sums
        // are the step's phase times these.
        std::size_t take = std::min(n - i, std::size_t(decimation_ - in_step_));
        for (std::size_t k = 0; k < take; k++) {
            double x = samples[i + k];
            std::size_t j = std::size_t(in_step_) + k;
            sum_re_ += x * tr[j];
            sum_im_ += x * ti[j];
            weighted_re_ += x * ur[j];
            weighted_im_ += x * ui[j];
        }
        i += take;
        in_step_ += int(take);
        if (in_step_ < decimation_) continue;
        std::complex<double> sum = phase_ * std::complex<double>(sum_re_, sum_im_);
        std::complex<double> weighted = phase_ * std::complex<double>(weighted_re_, weighted_im_);
        // The triangle rises over the last step and falls over this one.
        std::complex<double> out =
            (last_weighted_ + last_sum_ + (d - 1) * sum - weighted) / (d * d);
        last_sum_ = sum;
        last_weighted_ = weighted;
        sum_re_ = sum_im_ = weighted_re_ = weighted_im_ = 0;
        in_step_ = 0;
        phase_ *= step_rotation_;
        phase_ *= (3 - std::norm(phase_)) / 2; // back onto the unit circle
        step(out, marks);
    }
    next_ += std::int64_t(n);
}

void CwChannel::step(std::complex<double> out, std::vector<Mark> &marks) {
    std::int64_t size = std::int64_t(ring_.size());
    std::size_t at = std::size_t(steps_ % size);
    moving_ += out - ring_[std::size_t(((steps_ - length_) % size + size) % size)];
    ring_[at] = out;
    if (at == 0) { // anew now and then, so that rounding never gathers
        moving_ = 0;
        for (std::int64_t k = 0; k < length_; k++)
            moving_ += ring_[std::size_t(((steps_ - k) % size + size) % size)];
    }
    const std::int64_t x = steps_++;
    std::complex<double> y = moving_ / double(length_);
    recent_[std::size_t(x % (phase_lag + 1))] = y;
    double e = std::sqrt(std::norm(y));
    std::int64_t kept = std::int64_t(envelopes_.size());
    envelopes_[std::size_t(x % kept)] = e;

    double span = std::max(level_ - noise_, 0.0);
    double upper = std::max(noise_ + upper_share * span, upper_over_noise * noise_);
    double lower = std::max(noise_ + lower_share * span, lower_over_noise * noise_);
    lower = std::min(lower, 0.9 * upper);
    double half = (upper + lower) / 2;
    // Halfway moves with the levels: a crossing is where the envelope changes sides.
    bool above = e >= half;
    if (above != above_half_) {
        double fraction = std::abs(e - last_envelope_) > 0
                              ? std::clamp((half - last_envelope_) / (e - last_envelope_), 0.0, 1.0)
                              : 1.0;
        (above ? up_at_ : down_at_) = centre(double(x) - 1 + fraction);
        above_half_ = above;
    }
    last_envelope_ = e;

    const double step_s = double(decimation_) / rate_;
    if (!on_) {
        if (e >= upper) {
            on_ = true;
            start_ = std::max(std::int64_t(std::lround(up_at_)), last_end_);
            settled_ = x + length_;
            peak_envelope_ = e;
            sum_envelope_ = 0;
            envelope_steps_ = 0;
            mark_first_ = x;
            mark_powers_.assign(1, e * e);
            turn_ = 0;
            return;
        }
        double lowest = level_floor_over_noise * noise_;
        if (level_ > lowest)
            level_ += (lowest - level_) * step_s / level_fall_seconds;
        else
            level_ = lowest;
        // The noise's level from the envelope a moving sum ago, so that neither the last
        // mark's tail nor the next one's rise, which may have begun since, is taken for it.
        if (x - length_ >= 0 && x - length_ >= settled_) {
            double then = envelopes_[std::size_t((x - length_) % kept)];
            if (then < lower) noise_ += (then - noise_) * step_s / noise_seconds;
        }
        // A new speed's moving sum is taken up once neither sum holds the last mark.
        if (wanted_length_ != length_ && x >= settled_ + std::max(0, wanted_length_ - length_)) {
            set_length(wanted_length_);
            settled_ = x + 1;
            last_envelope_ = std::abs(moving_) / length_;
            above_half_ = false;
        }
        return;
    }
    peak_envelope_ = std::max(peak_envelope_, e);
    mark_powers_.push_back(e * e);
    // A much stronger tone than the level says is taken up at once; otherwise the level is the
    // marks' mean, followed up and down alike (a faster rise would follow the noise's peaks).
    if (e > 2 * level_) level_ = e / 2;
    if (x >= settled_ && e >= lower) {
        level_ += (e - level_) * step_s / level_seconds;
        sum_envelope_ += e;
        envelope_steps_++;
        if (x >= settled_ + phase_lag)
            turn_ += y * std::conj(recent_[std::size_t((x - phase_lag) % (phase_lag + 1))]);
    }
    if (e < lower) end_mark(marks);
}

void CwChannel::end_mark(std::vector<Mark> &marks) {
    on_ = false;
    std::int64_t x = steps_ - 1;
    std::int64_t end = std::max(std::int64_t(std::lround(down_at_)), start_ + 1);
    Mark m;
    m.start = start_;
    m.end = end;
    m.amplitude = 2 * (envelope_steps_ > 0 ? sum_envelope_ / envelope_steps_ : peak_envelope_);
    m.noise = 2 * noise_;
    // The tone's power from the outputs whose moving sum (and the triangle at either end of
    // it) takes in none of the mark's edges: those before and after them hold the tone for
    // part of the sum only.
    double reach = (length_ + 1) * decimation_ / 2.0;
    double power = 0;
    int outputs = 0;
    for (std::size_t i = 0; i < mark_powers_.size(); i++) {
        double at = centre(double(mark_first_) + double(i));
        if (at - reach < double(start_) || at + reach > double(end)) continue;
        power += mark_powers_[i];
        outputs++;
    }
    m.power = outputs > 0 ? power / outputs : 0;
    m.outputs = outputs;
    m.noise_gain = noise_gain_;
    m.turn = turn_;
    m.hz = hz_;
    marks.push_back(m);
    double seconds = double(end - start_) / rate_;
    double gap = double(start_ - last_end_) / rate_;
    last_end_ = end;
    settled_ = x + length_;

    // The speed: each dot, dash (three dots) or gap within a character (a dot) moves it, but
    // not a blip much shorter than a dot (the noise's, or a neighbour's edges through the
    // filter's skirt, which would shorten the moving sum and let the neighbour in); and every
    // few marks the dot that best fits the last marks and gaps puts it right, should it have
    // taken dashes for dots.
    auto follow = [&](double dots) {
        dot_seconds_ = std::clamp(dot_seconds_ + dot_follow * (dots - dot_seconds_), shortest_dot,
                                  longest_dot);
    };
    bool blip = seconds < blip_dots * dot_seconds_;
    if (!blip && seconds < 2 * dot_seconds_)
        follow(seconds);
    else if (!blip && seconds < 5 * dot_seconds_)
        follow(seconds / 3);
    // A gap much shorter than a dot is followed too: a sender who speeds up shows first in
    // gaps the moving sum fills.
    if (gap > gap_blip_dots * dot_seconds_ && gap < 2 * dot_seconds_) follow(gap);
    auto keep = [&](std::vector<double> &recent, double seconds) {
        if (seconds < blip_dots * dot_seconds_ || seconds > longest_gap_seconds) return;
        recent.push_back(seconds);
        if (recent.size() > speed_marks) recent.erase(recent.begin());
    };
    keep(recent_marks_, seconds);
    keep(recent_gaps_, gap);
    if (++marks_seen_ % speed_every == 0 && recent_marks_.size() >= speed_every) {
        double fit = fitting_dot(recent_marks_, recent_gaps_);
        if (std::abs(std::log(fit / dot_seconds_)) > std::log(refit_factor))
            dot_seconds_ = std::clamp(fit, shortest_dot, longest_dot);
    }
    int shortest = std::max(1, int(std::lround(shortest_sum_seconds * rate_ / decimation_)));
    wanted_length_ = std::clamp(int(std::lround(sum_dots * dot_seconds_ * rate_ / decimation_)),
                                shortest, int(ring_.size()));

    // The oscillator follows the tone's drift.
    if (envelope_steps_ >= follow_outputs + phase_lag && std::abs(turn_) > 0) {
        // A mark far off the oscillator is another signal's (an MT-Hell row 25 Hz away, seen
        // through the filter's skirt): followed, it would draw the channel onto that one.
        double offset = std::arg(turn_) / (2 * std::numbers::pi * lag_seconds());
        if (std::abs(offset) < farthest_step_hz) {
            hz_ = std::clamp(hz_ + follow_share * offset, start_hz_ - farthest_hz,
                             start_hz_ + farthest_hz);
            set_rotation();
        }
    }
}

} // namespace reader
