// MT-Hell tone synthesis through the real driver and card: what the card plays for one
// character at a time, between two marker samples no glyph can reach.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sound/sb16.h"
#include "support.h"
#include "transmit/mthell.h"

namespace {

constexpr int rate_hz = 11025;
constexpr std::size_t fast_col = 1102, slow_col = 11025;
constexpr std::size_t window = 882; // two periods of the 25 Hz row spacing

using testing_support::goertzel;

// The frequency in [lo, hi] with the most energy in s[from, from + n), to 0.001 Hz.
double peak_hz(const std::vector<std::int16_t> &s, std::size_t from, std::size_t n, double lo,
               double hi) {
    double best = lo;
    for (double step : {0.1, 0.01, 0.001}) {
        double top = -1, at = lo;
        for (double f = lo; f <= hi; f += step) {
            double p = goertzel(s, from, n, f);
            if (p > top) top = p, at = f;
        }
        best = at;
        lo = at - step, hi = at + step;
    }
    return best;
}

// Root-mean-square amplitude of one row's tone over a window.
double tone_amp(const std::vector<std::int16_t> &s, std::size_t from, std::size_t n, double f) {
    return 2 * std::sqrt(goertzel(s, from, n, f)) / double(n);
}

class Synthesis : public testing::Test {
  protected:
    void SetUp() override {
        card.start();
        initrcos();
    }
    // The samples of mthellsend(c, speed) as the card played them.
    std::vector<std::int16_t> send(int c, int speed) {
        return card.between_markers([&] { mthellsend(c, speed); });
    }
    testing_support::PlaybackFixture card;
};

} // namespace

TEST(KeyingShape, RisesFromNearZeroToOne) {
    initrcos();
    EXPECT_NEAR(rcos1[0], 0.000246720, 5e-10);
    EXPECT_NEAR(rcos1[49], 0.5, 5e-10);
    EXPECT_EQ(rcos1[99], 1.0f);
    for (int i = 1; i < nrcos; ++i)
        EXPECT_GT(rcos1[i], rcos1[i - 1]) << i;
}

TEST_F(Synthesis, SampleCountsOfEveryKindOfCode) {
    struct Case {
        char c;
        int speed;
        std::size_t samples; // in all
        std::size_t silent;  // zeros at the end, not counting a last sample rounded to 0
    } cases[] = {
        {' ', 1, 5512, 5512},
        {' ', 2, 55125, 55125}, // T * 5 first: not 5 columns
        {'c', 1, 1102, 1102},
        {'c', 2, 11025, 11025}, // one blank column
        {'!', 1, 0, 0},
        {'a', 1, 0, 0}, // no glyph: nothing at all
        {'!', 2, 0, 0},
        {'a', 2, 0, 0},
        {'.', 1, 3 * fast_col, fast_col},
        {'.', 2, 3 * slow_col, slow_col},
        {'M', 1, 8 * fast_col, fast_col},
        {'M', 2, 8 * slow_col, slow_col},
        {'P', 1, 7 * fast_col, 2 * fast_col}, // its sixth column is blank
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "'" << k.c << "' at speed " << k.speed);
        auto s = send(k.c, k.speed);
        ASSERT_EQ(s.size(), k.samples);
        std::size_t zeros = 0;
        while (zeros < s.size() && s[s.size() - 1 - zeros] == 0)
            ++zeros;
        EXPECT_GE(zeros, k.silent);
        EXPECT_LE(zeros, k.silent + (k.silent < k.samples ? 8 : 0));
    }
}

TEST_F(Synthesis, TildeRisesRunsOnUnbrokenAndFalls) {
    auto s = send('~', 1);
    ASSERT_EQ(s.size(), 3 * fast_col);
    // Every row enters at rcos1[0]: a single-digit first sample, growing over the ramp.
    EXPECT_GT(s[0], 0);
    EXPECT_LT(s[0], 10);
    int peak = 0;
    for (auto v : s)
        peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 27500);
    EXPECT_LT(peak, 28000);
    for (std::size_t i = 0; i < 99; ++i)
        ASSERT_LE(std::abs(int(s[i])), 28000 * rcos1[i] + 1) << i;
    // Across the column boundary each tone keeps its full amplitude and phase: a window
    // over the boundary holds as much of it as one inside a column. Windows of 882
    // samples put the neighbouring rows on the filter's zeros.
    for (int j = 1; j <= 7; ++j) {
        double f = (850 + 25 * j) * (0.1 * rate_hz / fast_col);
        double inside = tone_amp(s, 110, window, f);
        double across = tone_amp(s, fast_col - window / 2, window, f);
        EXPECT_NEAR(inside, 4000, 40) << j;
        EXPECT_NEAR(across, inside, 0.01 * inside) << j;
    }
    // The fall ends the second column with the smallest factor; the blank column follows.
    EXPECT_LT(std::abs(int(s[2 * fast_col - 1])), 10);
    for (std::size_t i = 2 * fast_col; i < s.size(); ++i)
        ASSERT_EQ(s[i], 0) << i;
}

TEST_F(Synthesis, EachRowHasItsOwnToneAndRowsStopWhereTheirBitsEnd) {
    // "L": the bottom row runs through five columns, the six upper rows only through the
    // first; "." sounds only the two lowest rows.
    auto l = send('L', 1);
    double shift = 0.1 * rate_hz / fast_col; // the time step is T/S, not 1/R
    double bottom = 875 * shift, top = 1025 * shift;
    EXPECT_NEAR(tone_amp(l, 110, window, top), 4000, 40);
    EXPECT_LT(tone_amp(l, fast_col + 110, window, top), 10);
    EXPECT_NEAR(tone_amp(l, 2 * fast_col - window / 2, window, bottom), 4000, 40);
    EXPECT_NEAR(tone_amp(l, 4 * fast_col - window / 2, window, bottom), 4000, 40);

    auto dot = send('.', 1);
    for (int j = 1; j <= 7; ++j) {
        double a = tone_amp(dot, 110, 2 * window, (850 + 25 * j) * shift);
        if (j <= 2)
            EXPECT_NEAR(a, 4000, 40) << j;
        else
            EXPECT_LT(a, 60) << j;
    }
}

TEST_F(Synthesis, TonesAreSentSlightlyHighAtFastAndExactAtSlow) {
    auto l = send('L', 1); // bottom row alone in columns 2 to 5
    EXPECT_NEAR(peak_hz(l, fast_col, 4 * fast_col - 100, 870, 880), 875.40, 0.01);
    auto t = send('T', 1); // top row alone in columns 4 and 5
    EXPECT_NEAR(peak_hz(t, 3 * fast_col, 2 * fast_col - 100, 1020, 1030), 1025.47, 0.01);
    auto slow = send('L', 2);
    EXPECT_NEAR(peak_hz(slow, slow_col, 4 * slow_col - 100, 850, 860), 855.00, 0.01);
}

TEST_F(Synthesis, EveryGlyphStartsItsPhaseAfreshAndIsKeptInTmplet) {
    auto one = send('E', 1);
    auto two = card.between_markers([] {
        mthellsend('E', 1);
        mthellsend('E', 1);
    });
    ASSERT_EQ(two.size(), 2 * one.size());
    EXPECT_TRUE(std::equal(one.begin(), one.end(), two.begin() + std::ptrdiff_t(one.size())));
    // Codes without a glyph leave the last glyph sent in tmplet.
    send('c', 1);
    send('!', 1);
    EXPECT_EQ(tmplet.nel, 5);
    EXPECT_EQ(tmplet.el[0], 0x7F);
    EXPECT_EQ(tmplet.el[4], 0x41);
}
