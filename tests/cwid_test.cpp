// The CW identification through the real driver and card: the Morse table against the
// international code, and the played identification sample by sample.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "shell/settings.h"
#include "sound/sb16.h"
#include "support.h"
#include "transmit/mthell.h"

namespace {

constexpr std::size_t ring_half = 4096;
constexpr std::size_t dot = 738, dash = 2205, element_gap = 738, char_gap = 2205, space = 4410,
                      tail = 5512;

// International Morse, and the six characters this table sends its own way.
const std::map<char, std::string> morse = {
    {',', "--..--"}, {'-', ""},       {'.', ".-.-.-"}, {'/', "-..-."},  {'0', "-----"},
    {'1', ".----"},  {'2', "..---"},  {'3', "...--"},  {'4', "....-"},  {'5', "....."},
    {'6', "-...."},  {'7', "--..."},  {'8', "---.."},  {'9', "----."},  {':', "...-.-"},
    {';', ".-.-."},  {'<', "-....-"}, {'=', "-...-"},  {'>', ".-.--."}, {'?', "..--.."},
    {'@', ""},       {'A', ".-"},     {'B', "-..."},   {'C', "-.-."},   {'D', "-.."},
    {'E', "."},      {'F', "..-."},   {'G', "--."},    {'H', "...."},   {'I', ".."},
    {'J', ".---"},   {'K', "-.-"},    {'L', ".-.."},   {'M', "--"},     {'N', "-."},
    {'O', "---"},    {'P', ".--."},   {'Q', "--.-"},   {'R', ".-."},    {'S', "..."},
    {'T', "-"},      {'U', "..-"},    {'V', "...-"},   {'W', ".--"},    {'X', "-..-"},
    {'Y', "-.--"},   {'Z', "--.."},
};

// What an identification should be: runs of tone (true) and silence, in samples.
struct Run {
    bool tone;
    std::size_t n;
};

std::vector<Run> expected(const std::string &text) {
    std::vector<Run> runs;
    for (char ch : text) {
        if (ch == ' ') {
            runs.push_back({false, space});
            continue;
        }
        auto code = morse.find(ch);
        if (code != morse.end())
            for (char e : code->second) {
                runs.push_back({true, e == '-' ? dash : dot});
                runs.push_back({false, element_gap});
            }
        runs.push_back({false, char_gap});
    }
    runs.push_back({false, tail});
    return runs;
}

class Identification : public testing::Test {
  protected:
    void SetUp() override {
        card.start();
        initrcos();
    }

    // Plays cwid() with the call sign given; returns what the card played.
    std::vector<std::int16_t> identify(const char *call) {
        std::snprintf(callsign, sizeof callsign, "%s", call);
        card.recorder->samples.clear();
        cwid();
        return card.recorder->samples;
    }

    // The number of samples cwid handed to the ring, from the ring's own counters.
    static std::size_t queued() { return (std::size_t(swapmon) - 1) * ring_half + bcount; }

    void expect_identification(const char *call) {
        SCOPED_TRACE(call);
        auto s = identify(call);
        auto runs = expected(std::string("DE ") + call);
        std::size_t total = 0;
        for (auto r : runs)
            total += r.n;
        EXPECT_EQ(queued(), total);
        // The card plays the cleared lower half first, then every half the writer left.
        ASSERT_EQ(s.size(), ring_half + total / ring_half * ring_half);
        for (std::size_t i = 0; i < ring_half; ++i)
            ASSERT_EQ(s[i], 0) << i;
        std::size_t at = ring_half;
        for (auto r : runs) {
            std::size_t end = std::min(at + r.n, s.size());
            if (r.tone) {
                // Phase from zero and the rise: 1, 12, 33; the last sample exactly 0.
                ASSERT_EQ(s[at], 1) << at;
                ASSERT_EQ(s[at + 1], 12) << at;
                ASSERT_EQ(s[at + 2], 33) << at;
                ASSERT_EQ(s[end - 1], 0) << at;
                for (std::size_t i = at; i < end; ++i)
                    ASSERT_LT(std::abs(int(s[i])), 15000) << i;
            } else {
                for (std::size_t i = at; i < end; ++i)
                    ASSERT_EQ(s[i], 0) << i;
            }
            at += r.n;
        }
    }

    testing_support::PlaybackFixture card;
};

using testing_support::goertzel;

// Morse read back off a recording: runs of tone and silence, a long silence between
// characters, a longer one between words.
std::string read_morse(const std::vector<std::int16_t> &s) {
    std::string text, code;
    std::size_t i = 0;
    auto flush = [&] {
        for (auto &[ch, c] : morse)
            if (!c.empty() && c == code) text += ch;
        code.clear();
    };
    for (;;) {
        std::size_t quiet = 0;
        while (i < s.size() && s[i] == 0)
            ++i, ++quiet;
        if (i == s.size()) break;
        if (quiet > space && !text.empty())
            flush(), text += ' ';
        else if (quiet > char_gap)
            flush();
        std::size_t start = i, zeros = 0;
        for (; i < s.size() && zeros < 300; ++i)
            zeros = s[i] == 0 ? zeros + 1 : 0;
        code += (i - zeros - start) > (dot + dash) / 2 ? '-' : '.';
        i -= zeros;
    }
    flush();
    return text;
}

} // namespace

TEST(MorseTable, EveryEntryIsTheInternationalCodeOrOneOfTheSixOwnOnes) {
    ASSERT_EQ(morse.size(), std::size_t(nmorse));
    for (auto [ch, code] : morse) {
        int index = ch - morsefirst;
        std::string sent;
        for (int e = 1; e <= length[index]; ++e)
            sent += (letts[index] >> (length[index] - e)) & 1 ? '-' : '.';
        EXPECT_EQ(sent, code) << ch;
    }
}

TEST_F(Identification, OneLetterCallSign) {
    expect_identification("E");
    // "D" is a dash and two dots; the one-letter call sign makes 25384 samples in all.
    auto runs = expected("DE E");
    std::size_t total = 0;
    for (auto r : runs)
        total += r.n;
    EXPECT_EQ(total, 25384u);
}

TEST_F(Identification, LongerCallSigns) {
    for (const char *call : {"G4ABC", "0/9", "VK2ZZQ/P", "-@:;<>?"})
        expect_identification(call);
}

TEST_F(Identification, ACharacterOutsideTheTableSendsOnlyTheCharacterGap) {
    // Only a hand-edited settings file can bring one; it must not reach past the table.
    for (const char *call : {"e", "+", "[", "A!B"})
        expect_identification(call);
}

TEST_F(Identification, TheToneIs850Hz) {
    auto s = identify("T");
    std::size_t from = ring_half, last = 0; // where the T's dash starts
    for (auto r : expected("DE T")) {
        if (r.tone) last = from;
        from += r.n;
    }
    from = last + 200;
    double top = 0, at = 0;
    for (double f = 845; f <= 855; f += 0.01) {
        double p = goertzel(s, from, dash - 400, f);
        if (p > top) top = p, at = f;
    }
    EXPECT_NEAR(at, 850.0, 0.05);
}

TEST_F(Identification, StartsFromAClearedBuffer) {
    std::memset(data, 0x55, dmabufsize); // what an earlier transmission might have left
    auto s = identify("E");
    for (std::size_t i = 0; i < ring_half; ++i)
        ASSERT_EQ(s[i], 0) << i;
}

TEST(IdentificationEndToEnd, MenuEntryFourSendsDeAndTheCallSignAt850Hz) {
    std::string dir = testing_support::temp_dir();
    testing_support::write_file(
        dir + "/DEFAULT.TXT",
        "1\n1\n0\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\nG4ABC\n1\n0\n");
    auto run = testing_support::run_script(dir, "line 4\nline 7\n", {"--tx", "out.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    SF_INFO info{};
    SNDFILE *f = sf_open((dir + "/out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<std::int16_t> s(std::size_t(info.frames));
    sf_read_short(f, s.data(), sf_count_t(s.size()));
    sf_close(f);
    EXPECT_EQ(info.samplerate, 11025);
    EXPECT_EQ(read_morse(s), "DE G4ABC");

    std::size_t first = 0;
    while (first < s.size() && s[first] == 0)
        ++first;
    EXPECT_GE(first, ring_half); // the cleared buffer plays first
    double top = 0, at = 0;
    for (double hz = 845; hz <= 855; hz += 0.01) {
        double p = goertzel(s, first + 200, dash - 400, hz); // the D's dash
        if (p > top) top = p, at = hz;
    }
    EXPECT_NEAR(at, 850.0, 0.05);
}
