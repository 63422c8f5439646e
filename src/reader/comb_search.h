// Finds MT-Hell signals in the capture band: an averaged power spectrum of the input, its
// noise floor, and in it the combs of seven tones at either speed. A comb is where all seven
// tone slots (but at most one) stand clear of the floor, none outshines the others by far, and
// the slots just outside the comb and the gaps between its tones stay low; that tells a comb
// from a carrier, from a comb seen one tone off, from another signal's skirts, and one speed
// from the other.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "reader/column.h"
#include "reader/interferer.h"
#include "reader/line.h"
#include "reader/power_spectrum.h"

namespace reader {

struct Comb {
    Speed speed;
    double base_hz;      // where the tone below the first would be: tone j is at base + j * spacing
    double score;        // summed excess of its seven slots over the floor
    double power;        // its slots' mean power over the floor
    double slots[tones]; // each tone's slot: its excess over the floor, bottom tone first
};

class CombSearch {
  public:
    explicit CombSearch(int rate_hz);

    // The next samples; true when a new spectrum has been made (combs() and noise are new).
    bool feed(const std::int16_t *samples, std::size_t n);

    // Samples still to come before the next spectrum is made.
    std::size_t samples_to_spectrum() const {
        return filled_ < size_ ? size_ - filled_ : hop_ - since_;
    }

    const std::vector<Comb> &combs() const { return combs_; } // strongest first
    // The interferers near a signal's comb, strongest first: narrow lines in the spectrum
    // beside its tones (a carrier, a CW signal, another signal's tones) that stand over the
    // floor and near the comb's strongest tone, where their leakage into its filters counts.
    std::vector<Interferer> interferers(Speed speed, double base_hz) const;

    // The variance of one input sample's noise near a frequency, from the floor.
    double noise_variance(double hz) const;
    int spectra() const { return spectra_; } // made so far

  private:
    void analyse();
    void find_floor();
    void find_combs(Speed speed);
    double excess(double hz, double half_width) const; // mean over the band of power/floor - 1

    int rate_;
    std::size_t size_; // transform length
    std::size_t hop_;  // samples between spectra
    double bin_hz_;
    double window_power_; // sum of the window's squares
    std::vector<double> window_;
    std::vector<double> input_; // the last size_ samples, a ring
    std::size_t next_ = 0;      // where the next sample goes: the oldest
    std::size_t filled_ = 0;    // of input_, before the first spectrum
    std::size_t since_ = 0;     // samples since the last spectrum
    std::vector<double> block_; // the windowed samples of a spectrum
    std::vector<double> power_; // and their power spectrum
    PowerSpectrum transform_{4};
    std::vector<double> average_;    // power per bin, averaged over spectra
    std::vector<double> floor_;      // noise power per bin
    std::vector<double> ratio_sums_; // prefix sums of average/floor
    std::vector<double> slot_;       // each bin's excess over a tone slot
    int spectra_ = 0;
    std::vector<Comb> combs_;
};

} // namespace reader
