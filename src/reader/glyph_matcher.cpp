#include "reader/glyph_matcher.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "transmit/mthell.h"

namespace reader {

namespace {

// A bit that differs costs the more the surer it was: a weak row's bits near their threshold
// (a receiver's filter edge through the comb, a fade) cost a share of a sure one's.
constexpr double unsure_share = 0.3;
// A bit set where a blank belongs costs whole, its sureness only breaking ties: noise must not
// make glyphs of a blank stretch more cheaply than of a glyph's bits.
constexpr double tie_weight = 1e-3;
constexpr int slip_penalty = 3; // half bits for a glyph with a column lost or doubled
// Half bits every glyph costs besides its differing bits: a glyph must explain clearly more
// bits than it gets wrong, so that a few stray bits in a row ("-") or a corner (".") stay
// blank.
constexpr int glyph_base = 3;
constexpr int max_junk = 7; // widest piece that may read as '?'

// What a piece of w columns that is no glyph costs: dearer than leaving it blank unless it
// is dense, dearer than any glyph it resembles.
double junk_cost(int w) {
    return 3.0 + w;
}

} // namespace

GlyphMatcher::GlyphMatcher() {
    auto add = [this](const std::uint8_t *cols, int width, int penalty, char ch) {
        for (const Variant &v : variants_)
            if (v.width == width && v.ch == ch && std::memcmp(v.cols, cols, width) == 0) return;
        Variant v{};
        std::memcpy(v.cols, cols, width);
        v.width = std::uint8_t(width);
        v.penalty = std::uint8_t(penalty);
        v.ch = ch;
        variants_.push_back(v);
    };
    // The glyphs as sent come first, so that a glyph read whole wins an exact tie.
    for (int g = 0; g < nlets; g++) {
        std::uint8_t cols[8];
        for (int i = 0; i < lets[g].nel; i++)
            cols[i] = std::uint8_t(lets[g].el[i]);
        add(cols, lets[g].nel, 0, vocab[g]);
    }
    // Then each with one column lost, or one column doubled: a slip of the column clock. A
    // two-column glyph keeps both: one column alone is too little to tell from a stray.
    for (int g = 0; g < nlets; g++) {
        int nel = lets[g].nel;
        for (int d = 0; d < nel; d++) {
            std::uint8_t cols[8];
            int w = 0;
            for (int i = 0; i < nel; i++)
                if (i != d) cols[w++] = std::uint8_t(lets[g].el[i]);
            if (w >= 2) add(cols, w, slip_penalty, vocab[g]);
            w = 0;
            for (int i = 0; i < nel; i++) {
                cols[w++] = std::uint8_t(lets[g].el[i]);
                if (i == d) cols[w++] = std::uint8_t(lets[g].el[i]);
            }
            add(cols, w, slip_penalty, vocab[g]);
        }
    }
}

void GlyphMatcher::read(const ColumnBits *columns, int n, std::vector<Glyph> &out) {
    out.clear();
    n = std::clamp(n, 0, max_stretch);
    for (int c = 0; c < n; c++) {
        float *s = sure_of_mask_[c];
        s[0] = 0;
        for (int m = 1; m < 128; m++)
            s[m] = s[m & (m - 1)] + columns[c].sure[std::countr_zero(unsigned(m))];
    }
    // The cost of column c where a blank belongs: its set bits.
    auto blank = [&](int c) {
        unsigned b = columns[c].bits & 0x7F;
        return std::popcount(b) + tie_weight * sure_of_mask_[c][b];
    };

    best_[0] = 0;
    for (int e = 1; e <= n; e++) {
        best_[e] = best_[e - 1] + blank(e - 1);
        from_[e] = e - 1;
        what_[e] = -1;
        piece_[e] = 0;
        for (int k = 0; k < int(variants_.size()); k++) {
            const Variant &v = variants_[k];
            int s = e - v.width - 1;
            if (s < 0) continue;
            double own = 0.5 * v.penalty;
            for (int i = 0; i < v.width; i++) {
                unsigned d = (columns[s + i].bits ^ v.cols[i]) & 0x7F;
                own +=
                    unsure_share * std::popcount(d) + (1 - unsure_share) * sure_of_mask_[s + i][d];
            }
            double cost = best_[s] + own + 0.5 * glyph_base + blank(e - 1);
            if (cost < best_[e]) {
                best_[e] = cost;
                from_[e] = s;
                what_[e] = k;
                piece_[e] = own;
            }
        }
        for (int w = 1; w <= max_junk; w++) {
            int s = e - w - 1;
            if (s < 0) break;
            double cost = best_[s] + junk_cost(w) + blank(e - 1);
            if (cost < best_[e]) {
                best_[e] = cost;
                from_[e] = s;
                what_[e] = -2 - w;
                piece_[e] = junk_cost(w);
            }
        }
    }
    for (int e = n; e > 0; e = from_[e]) {
        if (what_[e] == -1) continue;
        Glyph g;
        g.first = from_[e];
        g.cost = piece_[e];
        if (what_[e] >= 0) {
            g.columns = variants_[what_[e]].width;
            g.ch = variants_[what_[e]].ch;
            g.matched = true;
        } else {
            g.columns = -2 - what_[e];
            g.ch = '?';
        }
        out.push_back(g);
    }
    std::reverse(out.begin(), out.end());
}

std::vector<Glyph> GlyphMatcher::read(const std::vector<std::uint8_t> &bitmaps) {
    std::vector<ColumnBits> columns(bitmaps.size());
    for (std::size_t i = 0; i < bitmaps.size(); i++)
        columns[i].bits = bitmaps[i];
    std::vector<Glyph> out;
    read(columns.data(), int(columns.size()), out);
    return out;
}

} // namespace reader
