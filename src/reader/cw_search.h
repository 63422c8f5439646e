// Finds CW in the capture band: a spectrum of the input every half window (about 0.1 s long,
// bins about 10 Hz wide), each bin's power followed three ways (an average over seconds,
// its peaks and its dips), the noise floor from the averages' medians, and in it the narrow
// lines that are keyed: standing well over the floor, dropping to it again and again (a
// steady carrier does not), and with nothing as strong 20-30 Hz either side (a comb of
// MT-Hell tones 25 Hz apart, a wide burst of noise or a voice are not a line). The recent
// spectra are kept, so that what stood beside a line can be looked at afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reader/power_spectrum.h"

namespace reader {

// A keyed narrow tone the search sees.
struct KeyedTone {
    double hz;
    double amplitude;      // its peak, in input units: a tone a sin(wt) has a
    double noise_variance; // of one input sample's noise near it
};

class CwSearch {
  public:
    explicit CwSearch(int rate_hz);

    // The next samples; true when a new spectrum has been made (tones() is new).
    bool feed(const std::int16_t *samples, std::size_t n);
    // Samples still to come before the next spectrum is made.
    std::size_t samples_to_spectrum() const {
        return filled_ < size_ ? size_ - filled_ : hop_ - since_;
    }

    const std::vector<KeyedTone> &tones() const { return tones_; } // strongest first
    int spectra() const { return spectra_; }                       // made so far
    std::size_t hop() const { return hop_; }                       // samples between spectra
    double lowest_hz() const;
    // The variance of one input sample's noise near hz, from the floor.
    double noise_variance(double hz) const;
    double highest_hz() const;

    // A spectrum made back spectra ago (0: the last), kept for a few seconds: its power at
    // hz over the floor at floor_hz now (all of a line's neighbours over its own floor, so
    // that a step in the floor between them does not count), less one: 0 for noise alone,
    // and 0 for a spectrum no longer kept.
    double excess(double hz, int back, double floor_hz) const;
    // The input sample where that spectrum's window is centred.
    std::int64_t centre_sample(int back) const;
    int kept() const; // spectra back that excess() can reach

  private:
    void analyse();
    void find_floor();
    void find_tones();
    std::size_t bin(double hz) const;

    int rate_;
    std::size_t size_, hop_;
    double bin_hz_;
    double window_sum_, window_power_;
    std::vector<double> window_;
    std::vector<double> input_; // the last size_ samples, a ring
    std::size_t next_ = 0;      // where the next sample goes: the oldest
    std::size_t filled_ = 0;    // of input_, before the first spectrum
    std::size_t since_ = 0;     // samples since the last spectrum
    std::vector<double> block_; // windowed, oldest first
    std::vector<double> power_; // the last spectrum
    std::vector<double> average_, peak_, dip_, floor_;
    std::vector<double> medians_, part_; // the floor's workings
    std::vector<float> history_;         // the last spectra, a ring of rows
    int spectra_ = 0;
    std::vector<KeyedTone> tones_;
    PowerSpectrum transform_;
};

} // namespace reader
