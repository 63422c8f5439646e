// The glyph matcher: damaged glyphs still read as the closest one of the font, the cut of a
// stretch into glyphs takes the fewest differing bits, and rubbish reads as '?'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/glyph_matcher.h"
#include "transmit/mthell.h"

namespace {

using reader::ColumnBits;
using reader::Glyph;
using reader::GlyphMatcher;

std::string text_of(const std::vector<Glyph> &glyphs) {
    std::string s;
    for (const Glyph &g : glyphs)
        s += g.ch;
    return s;
}

// The bitmaps of text as sent: each glyph's columns and one blank separator; then two
// blanks, as a stretch ends.
std::vector<std::uint8_t> sent(const std::string &text) {
    std::vector<std::uint8_t> cols;
    for (char ch : text)
        for (int g = 0; g < nlets; g++)
            if (vocab[g] == ch) {
                for (int i = 0; i < lets[g].nel; i++)
                    cols.push_back(std::uint8_t(lets[g].el[i]));
                cols.push_back(0);
            }
    cols.push_back(0);
    cols.push_back(0);
    return cols;
}

TEST(GlyphMatcher, EveryGlyphOfTheFontReadsAsItself) {
    GlyphMatcher m;
    for (int g = 0; g < nlets; g++) {
        std::string ch(1, vocab[g]);
        std::vector<Glyph> glyphs = m.read(sent(ch));
        ASSERT_EQ(text_of(glyphs), ch);
        EXPECT_EQ(glyphs[0].first, 0) << ch;
        EXPECT_EQ(glyphs[0].columns, lets[g].nel) << ch;
        EXPECT_EQ(glyphs[0].cost, 0) << ch;
    }
    // And glyph after glyph, six to a stretch.
    std::string font(vocab, vocab + nlets);
    for (std::size_t i = 0; i < font.size(); i += 6)
        EXPECT_EQ(text_of(m.read(sent(font.substr(i, 6)))), font.substr(i, 6));
}

TEST(GlyphMatcher, DamagedGlyphsReadAsTheClosest) {
    struct Case {
        const char *what;
        std::vector<std::uint8_t> cols;
        const char *text;
    } cases[] = {
        {"E missing a pixel", {0x7F, 0x49, 0x41, 0x49, 0x41, 0, 0, 0}, "E"},
        {"H with an extra pixel", {0x7F, 0x08, 0x0C, 0x08, 0x7F, 0, 0, 0}, "H"},
        {"K missing two pixels", {0x7F, 0x08, 0x10, 0x22, 0x40, 0, 0, 0}, "K"},
        {"- with its middle column missed", {0x08, 0x08, 0x00, 0x08, 0x08, 0, 0, 0}, "-"},
        {"= with its second column missed", {0x14, 0x00, 0x14, 0x14, 0x14, 0, 0, 0}, "="},
        {"M with a column lost", {0x7F, 0x20, 0x10, 0x10, 0x20, 0x7F, 0, 0, 0}, "M"},
        {"T with a column doubled", {0x40, 0x40, 0x7F, 0x7F, 0x40, 0x40, 0, 0, 0}, "T"},
        {"HI merged by a stray separator bit",
         {0x7F, 0x08, 0x08, 0x08, 0x7F, 0x01, 0x41, 0x7F, 0x41, 0, 0, 0},
         "HI"},
        {"EE merged by two stray separator bits",
         {0x7F, 0x49, 0x49, 0x49, 0x41, 0x41, 0x7F, 0x49, 0x49, 0x49, 0x41, 0, 0, 0},
         "EE"},
        {"P keeps its blank column, then A",
         {0x7F, 0x48, 0x48, 0x48, 0x30, 0, 0, 0x1F, 0x28, 0x48, 0x28, 0x1F, 0, 0},
         "PA"},
        {"an idle column between two glyphs",
         {0x41, 0x7F, 0x41, 0, 0, 0x7F, 0x01, 0x01, 0x01, 0x01, 0, 0},
         "IL"},
        {"stray bits alone", {0x01, 0, 0, 0x10, 0, 0x40, 0, 0}, ""},
        {"a dense piece of rubbish", {0x7F, 0x2A, 0x55, 0x7F, 0x33, 0x6C, 0, 0}, "?"},
        {"rubbish then a glyph", {0x5A, 0x3F, 0x6D, 0, 0x7F, 0x41, 0x41, 0x41, 0x22, 0, 0}, "?C"},
    };
    GlyphMatcher m;
    for (const Case &c : cases)
        EXPECT_EQ(text_of(m.read(c.cols)), c.text) << c.what;
}

// O and Q differ in two bits; a piece halfway between them (one of the two bits each way)
// differs from both by one, and the less sure of the two bits decides.
TEST(GlyphMatcher, NearPairsTieBreakOnTheLessSureBit) {
    auto piece = [](float sure_extra, float sure_missing) {
        std::vector<ColumnBits> cols(8);
        std::uint8_t bits[] = {0x7F, 0x41, 0x45, 0x41, 0x7F, 0, 0, 0};
        for (int i = 0; i < 8; i++)
            cols[i].bits = bits[i];
        cols[2].sure[2] = sure_extra;   // the bit O lacks
        cols[3].sure[1] = sure_missing; // the bit Q has and this piece lacks
        return cols;
    };
    struct Case {
        float sure_extra, sure_missing;
        char reads;
    } cases[] = {
        {0.1f, 0.9f, 'O'}, // the extra bit is likely noise: O
        {0.9f, 0.1f, 'Q'}, // the missing bit was likely lost: Q
    };
    GlyphMatcher m;
    std::vector<Glyph> out;
    for (const Case &c : cases) {
        std::vector<ColumnBits> cols = piece(c.sure_extra, c.sure_missing);
        m.read(cols.data(), int(cols.size()), out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].ch, c.reads) << c.sure_extra << " " << c.sure_missing;
        // The bit it differs by was unsure: it costs less than a sure bit would.
        EXPECT_LT(out[0].cost, 1.0);
        EXPECT_GT(out[0].cost, 0.0);
    }
    // Whole, each reads as itself.
    EXPECT_EQ(text_of(m.read({0x7F, 0x41, 0x41, 0x41, 0x7F, 0, 0})), "O");
    EXPECT_EQ(text_of(m.read({0x7F, 0x41, 0x45, 0x43, 0x7F, 0, 0})), "Q");
}

TEST(GlyphMatcher, GlyphsCarryTheirPlaceInTheStretch) {
    GlyphMatcher m;
    std::vector<std::uint8_t> cols = {0, 0};
    for (std::uint8_t c : sent("PI"))
        cols.push_back(c);
    std::vector<Glyph> glyphs = m.read(cols);
    ASSERT_EQ(text_of(glyphs), "PI");
    EXPECT_EQ(glyphs[0].first, 2);
    EXPECT_EQ(glyphs[0].columns, 6); // P's blank column is its own
    EXPECT_EQ(glyphs[1].first, 9);
    EXPECT_EQ(glyphs[1].columns, 3);
}

} // namespace
