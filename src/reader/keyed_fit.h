// Where in a column a keyed interferer sounds. A CW signal beside an MT-Hell comb is keyed at
// its own pace, not the comb's: a dot at 20 wpm is shorter than a Fast column, and what it
// leaks into the tones' filters depends on just where in the column it sounds. The column's
// observations (the tones' sums over the column, the interferer's own filter sub-block by
// sub-block) are fitted by the steady unknowns (the tones, any other interferer) and the
// interferer at one amplitude over a set of sub-blocks; the set that explains the most beside
// the steady ones is found among every run of sub-blocks and every gap in a run, then mended
// a sub-block at a time (a Slow column holds many of a CW signal's elements). A sub-block at
// the edge of the set holds part of an element's rise or fall: it gets the share of the
// amplitude it shows.
#pragma once

#include <complex>

namespace reader {

class KeyedFit {
  public:
    static constexpr int most_rows = 32, most_steady = 12, most_subs = 20;

    // A problem of `rows` observations, `steady` steady unknowns and `subs` sub-blocks; the
    // caller fills y, steady_column and keyed_column, every row weighed to the same noise.
    void reset(int rows, int steady, int subs);
    std::complex<double> y[most_rows];
    std::complex<double> steady_column[most_steady][most_rows];
    std::complex<double> keyed_column[most_subs][most_rows]; // the interferer in sub-block s

    struct Fit {
        std::complex<double> amplitude = 0; // its amplitude where it sounds
        double share[most_subs] = {};       // of the amplitude, in each sub-block: 0 to 1
    };
    // The best set, or none where nothing stands out from noise (each row's noise variance).
    Fit fit(double noise);

  private:
    void edges(Fit &fit) const;
    int rows_ = 0, steady_ = 0, subs_ = 0;
    // The keyed columns' inner products with each other and with y, beside the steady ones.
    std::complex<double> gram_[most_subs][most_subs];
    std::complex<double> cross_[most_subs];
    // Scratch: each keyed column beside the steady ones, and the real grams' prefix sums.
    std::complex<double> keyed_beside_[most_subs][most_rows];
    double gram_before_[most_subs + 1][most_subs + 1];
};

} // namespace reader
