// One CW signal's channel: the input mixed down from the tone's frequency, filtered to a
// narrow band (a triangle over about 5 ms, decimated to a few ms a step, then a moving sum
// most of a dot long, which follows the signal's speed), and its envelope cut into
// marks by a hysteresis between two thresholds placed between the noise's level and the
// tone's, both followed as the signal comes and goes (fades included). A mark's edges are
// where the envelope crosses halfway, so that the filter lengthens nothing; its frequency is
// measured from its phase, and the oscillator follows the tone's drift.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace reader {

// One element keyed: where its tone starts and ends in the input.
struct Mark {
    std::int64_t start = 0, end = 0; // samples
    double amplitude = 0;            // the envelope's mean over the mark, as tone amplitude
    double noise = 0;                // the noise's envelope level when it ended, likewise
    // For its SNR: the filter's mean output power (|output|^2, the noise's share in it) over
    // the outputs whose moving sum lies wholly inside the mark, how many, and the noise's
    // power through the filter per input sample's (its taps' squares summed, their sum one).
    double power = 0;
    int outputs = 0;
    double noise_gain = 0;
    double noise_variance = 0; // of one input sample near the tone, as the reader saw it
    std::complex<double> turn; // its phase's turn over a lag, summed over its middle
    double hz = 0;             // the oscillator's frequency when it ended
};

class CwChannel {
  public:
    // A tone at hz, read from input sample first on; amplitude and noise_variance (of one
    // input sample) as the search saw them start the levels.
    CwChannel(int rate_hz, double hz, std::int64_t first, double amplitude, double noise_variance);

    std::int64_t next_sample() const { return next_; } // the one feed() wants next
    void feed(const std::int16_t *samples, std::size_t n, std::vector<Mark> &marks);

    double hz() const { return hz_; }  // the oscillator's now
    bool keyed() const { return on_; } // in a mark now
    // The input sample the last mark ended at, or where the channel began.
    std::int64_t last_end() const { return last_end_; }
    // Where the present mark began (when keyed()).
    std::int64_t mark_start() const { return start_; }
    // The time between the two outputs a mark's turn is taken from: its frequency is the
    // mark's hz + arg(turn) / (2 pi lag_seconds()).
    double lag_seconds() const;

  private:
    void step(std::complex<double> out, std::vector<Mark> &marks);
    void end_mark(std::vector<Mark> &marks);
    void set_length(int steps);
    void set_rotation();
    // The input sample the moving sum is centred on at (fractional) output index x.
    double centre(double x) const;

    int rate_;
    double hz_, start_hz_;
    int decimation_;
    std::int64_t first_, next_;
    std::int64_t steps_ = 0; // outputs made so far
    // The mixer: the oscillator's phase at the step's start, its turn over a step, and its
    // turns over a step's samples (cosines, sines, and both times the sample's place); the
    // triangle's two sums of the step being filled (from its start's phase) and the last one's.
    std::complex<double> phase_ = 1, step_rotation_;
    std::vector<double> turns_;
    double sum_re_ = 0, sum_im_ = 0, weighted_re_ = 0, weighted_im_ = 0;
    std::complex<double> last_sum_, last_weighted_;
    int in_step_ = 0;
    // The moving sum: a ring of the last steps.
    std::vector<std::complex<double>> ring_;
    std::complex<double> moving_;
    int length_ = 0;        // steps in the moving sum
    double noise_gain_ = 1; // the noise's power through both filters, per sample's
    double noise_variance_; // of one input sample
    double noise_, level_;  // the noise's and the tone's envelope
    // The speed, as marks show it: at first a fast one's, as a moving sum too long for the
    // signal would fill its gaps, and one too short only lets more noise in.
    double dot_seconds_ = 0.03;
    std::vector<double> recent_marks_, recent_gaps_; // seconds
    std::int64_t marks_seen_ = 0;
    int wanted_length_ = 0;                    // the speed's, taken up in the next quiet gap
    std::vector<std::complex<double>> recent_; // the last outputs, for the phase
    std::vector<double> envelopes_;            // the last envelopes, for the noise's level
    // The keying.
    bool on_ = false;
    double last_envelope_ = 0;
    bool above_half_ = false;
    double up_at_ = 0, down_at_ = 0; // input samples: the last crossings of halfway
    std::int64_t start_ = 0, last_end_;
    double peak_envelope_ = 0, sum_envelope_ = 0;
    std::int64_t mark_first_ = 0;     // the output the present mark was found at
    std::vector<double> mark_powers_; // and its outputs' powers since
    int envelope_steps_ = 0;
    std::int64_t settled_ = 0; // the first output whose moving sum lies all after the last edge
    std::complex<double> turn_;
};

} // namespace reader
