// The column grid: found from the energy of columns placed at each sub-block, whatever the
// sender's phase; followed when the sender's columns are a little long; held through silence
// and through noise alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "reader/column_grid.h"

namespace {

constexpr int per_column = 20;
constexpr int window = 15;

// A sender's keyed columns as the seven tones' filters would see them: the energy of a column
// placed at each sub-block, where each tone in each sub-block is on or off as the sender's
// column it falls in, and noise (exponential, mean `noise` per filter) is added.
struct Sender {
    double phase;  // the sender's first column starts here, in sub-blocks
    double length; // the sender's column, in sub-blocks
    double signal; // the energy of one tone over a whole column
    double noise = 1;
    int silent_from = -1, silent_to = -1; // sender's columns left blank (a gap)

    std::vector<unsigned> bits = {}; // the sender's columns, a bit a tone

    unsigned on_at(double sub) const {
        double c = std::floor((sub - phase) / length);
        if (c < 0 || c >= double(bits.size())) return 0;
        int column = int(c);
        if (column >= silent_from && column < silent_to) return 0;
        return bits[std::size_t(column)];
    }

    // Energies of columns beginning at sub-blocks 0 .. n-1.
    std::vector<double> energies(int n, std::mt19937 &random) const {
        std::exponential_distribution<double> noise_of(1.0 / noise);
        std::vector<unsigned> on(std::size_t(n + per_column));
        for (std::size_t k = 0; k < on.size(); k++)
            on[k] = on_at(double(k) + 0.5);
        std::vector<double> out;
        for (int s = 0; s < n; s++) {
            double e = 0;
            for (int j = 0; j < 7; j++) {
                double amplitude = 0;
                for (int k = s; k < s + per_column; k++)
                    amplitude += on[std::size_t(k)] >> j & 1;
                e += signal * std::pow(amplitude / per_column, 2) + noise_of(random);
            }
            out.push_back(e);
        }
        return out;
    }
};

// Each tone on in about two columns of five, as in text.
std::vector<unsigned> random_bits(int n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<unsigned> bits;
    for (int i = 0; i < n; i++) {
        unsigned column = 0;
        for (int j = 0; j < 7; j++)
            column |= unsigned(random() % 5 < 2) << j;
        bits.push_back(column);
    }
    return bits;
}

// The grid's column starts over the energies.
std::vector<std::int64_t> starts(const std::vector<double> &energies, double noise) {
    reader::ColumnGrid grid(per_column, window);
    std::vector<std::int64_t> out;
    for (double e : energies) {
        grid.push(e, 7 * noise);
        std::int64_t first;
        while (grid.next(first))
            out.push_back(first);
    }
    return out;
}

// How far a start lies from the sender's nearest column boundary, in sub-blocks.
double off_grid(const Sender &sender, std::int64_t start) {
    double c = std::round((double(start) - sender.phase) / sender.length);
    return double(start) - (sender.phase + c * sender.length);
}

TEST(ColumnGrid, FindsAndFollowsTheSendersColumns) {
    struct Case {
        const char *what;
        double phase, length, signal; // signal in noise units of one filter
    };
    const Case cases[] = {
        {"on the grid", 0, 20, 2500},
        {"three sub-blocks late", 3, 20, 2500},
        {"half a column late", 10, 20, 2500},
        {"seventeen sub-blocks late", 17, 20, 2500},
        {"columns 0.05 % short, as the transmitter's are", 7, 20 * 0.99955, 2500},
        {"columns 0.2 % long", 12, 20 * 1.002, 2500},
        {"weak: 14 dB per column", 6, 20, 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sender sender{c.phase, c.length, c.signal};
        sender.bits = random_bits(400, 7);
        std::mt19937 random(11);
        auto got = starts(sender.energies(int(400 * 20), random), 1);
        ASSERT_GT(got.size(), 350u);
        // After the first seconds every column lies on the sender's, to a sub-block or two.
        int worst = 0;
        for (std::size_t i = 40; i < got.size(); i++)
            worst = std::max(worst, int(std::lround(std::abs(off_grid(sender, got[i])))));
        EXPECT_LE(worst, c.signal > 100 ? 1 : 2);
        // One column after another, none lost or doubled.
        for (std::size_t i = 41; i < got.size(); i++)
            EXPECT_NEAR(double(got[i] - got[i - 1]), 20, 2) << "column " << i;
    }
}

TEST(ColumnGrid, HoldsItsPlaceThroughSilenceAndNoise) {
    // A long gap in the sending: the grid neither wanders nor jumps while only noise comes,
    // and the columns after it are still on the sender's grid.
    Sender sender{5, 20, 2500};
    sender.bits = random_bits(500, 3);
    sender.silent_from = 150;
    sender.silent_to = 350;
    std::mt19937 random(5);
    auto got = starts(sender.energies(500 * 20, random), 1);
    for (std::size_t i = 40; i < got.size(); i++) {
        EXPECT_LE(std::abs(off_grid(sender, got[i])), 1.0) << "column " << i;
        if (i > 40) {
            EXPECT_NEAR(double(got[i] - got[i - 1]), 20, 1) << "column " << i;
        }
    }

    // Noise alone: the columns simply follow one another.
    Sender nothing{0, 20, 0};
    auto alone = starts(nothing.energies(300 * 20, random), 1);
    for (std::size_t i = 1; i < alone.size(); i++)
        EXPECT_EQ(alone[i] - alone[i - 1], 20);
}

} // namespace
