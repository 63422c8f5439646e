// Reads a stretch of decided columns as Hell print is read: the stretch is cut into glyphs,
// each followed by its blank separator column, and every glyph is the font's closest one by
// differing bits, so a missing or extra pixel, a column lost or doubled, a stray bit in a
// separator (two glyphs merged) or a blank column inside a glyph (one glyph split) still
// reads. The cut is the one that differs least over the whole stretch: a bit a glyph differs
// by weighs by how sure its decision was, from a share of a bit for a toss-up (a weak row, a
// fade) to a whole bit for a sure one; a bit set where a separator or a blank belongs counts
// whole, ties going to the cut whose such bits were the least sure ones.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/column.h"

namespace reader {

// One column as the bit decisions left it: the rows decided on (bit 0 the bottom row) and,
// per row, how sure that decision was, 0 (a toss-up) to 1 (certain).
struct ColumnBits {
    std::uint8_t bits = 0;
    float sure[tones] = {1, 1, 1, 1, 1, 1, 1};
};

// A glyph read off a stretch: where it sits and which character it is.
struct Glyph {
    int first = 0;        // its first column in the stretch
    int columns = 0;      // the columns it covers, its separator not included (P's blank included)
    char ch = '?';        // the font's character, or '?' for a piece that matches none of them
    bool matched = false; // a glyph of the font (its '?' too), not such a piece
    // Its differing bits, each weighed by its sureness (a lost or doubled column counts 1.5
    // more); 0 for a glyph read whole.
    double cost = 0;
};

class GlyphMatcher {
  public:
    static constexpr int max_stretch = 64; // the longest stretch read at once

    GlyphMatcher();

    // The glyphs of columns[0..n) (n <= max_stretch), in order; what is not a glyph is
    // blank (stray bits there are ignored). Replaces out's content; allocates nothing once
    // out has grown to its largest.
    void read(const ColumnBits *columns, int n, std::vector<Glyph> &out);

    // The same from bare bitmaps, every bit certain.
    std::vector<Glyph> read(const std::vector<std::uint8_t> &bitmaps);

  private:
    struct Variant {          // one way a glyph may show up
        std::uint8_t cols[8]; // its columns in order
        std::uint8_t width;   // columns, separator not included
        std::uint8_t penalty; // half bits added: 3 for a lost or doubled column
        char ch;
    };
    std::vector<Variant> variants_;

    // Per column of the stretch: the sureness summed over each mask of its rows.
    float sure_of_mask_[max_stretch][128];
    double best_[max_stretch + 1];
    int from_[max_stretch + 1];     // where the last piece ending here starts
    int what_[max_stretch + 1];     // -1 blank column, -2 - width junk, else a variant
    double piece_[max_stretch + 1]; // the last piece's own cost
};

} // namespace reader
