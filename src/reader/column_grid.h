// A signal's column grid, recovered from the signal itself. A column's tone filters gather
// the most energy when the column lies on the sender's: a column astride the start or end of
// a tone catches only part of it. So for each column the grid compares the energy of columns
// placed at every phase (in steps of a sub-block) over a window of neighbouring columns, and
// moves to the best phase when it is clearly better than the present one; noise alone, or a
// steady tone, leaves the grid where it is. It follows a sender whose columns are a little
// longer or shorter than nominal, and never loses its place in a gap.
#pragma once

#include <cstdint>
#include <vector>

namespace reader {

class ColumnGrid {
  public:
    // per_column: sub-blocks per nominal column; window: columns either side that are weighed.
    ColumnGrid(int per_column, int window);

    // The energy of a column beginning at the next sub-block (0, 1, 2, ... in order), and the
    // mean energy noise alone gives it.
    void push(double energy, double noise);

    // The first sub-block of the next column, once the sub-blocks around it are in.
    bool next(std::int64_t &first);

  private:
    double energy_at(std::int64_t sub) const;

    int per_column_;
    int window_;
    std::vector<double> weights_; // of the window's columns
    double weight_sum_ = 0, weight_squares_ = 0;
    std::vector<double> energies_; // a ring, indexed by sub-block
    std::int64_t pushed_ = 0;
    std::int64_t next_ = 0; // the next column's start before its phase is weighed
    double noise_ = 0;
};

} // namespace reader
