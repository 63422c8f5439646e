// Receiving MT-Hell end to end, as an operator does: a recording goes in as the card's
// input, the waterfall paints it, F10 keeps the screen, and the text is read back off the
// picture by finding the font's column bitmaps in the rows of the seven tones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "receive_support.h"
#include "support.h"
#include "transmit/mthell.h"

using namespace receive_support;
using testing_support::read_file;
using testing_support::run_script;
using testing_support::temp_dir;
using testing_support::write_file;

namespace {

constexpr int txrate = 11025;
constexpr int column = 1102;  // samples per font column at the fast speed
constexpr int wordgap = 5512; // samples of a space
constexpr int ramp = 100;     // samples of a tone's rise and fall
constexpr double basehz = 850, stephz = 25;
// Each tone at the level the program's own transmissions leave the card with: the font's
// 4000 through the start-up master and voice levels, 10 dB down each.
const double amplitude = 4000 * std::pow(10.0, -20.0 / 20);

const letel *glyph(char c) {
    for (int i = 0; i < nlets; i++)
        if (vocab[i] == c) return &lets[i];
    return nullptr;
}

// MT-Hell at the fast speed: each set bit of a column sounds its row's tone for one column,
// shaped by raised-cosine edges where it starts and stops; a blank column after each glyph.
std::vector<std::int16_t> mthell_audio(const std::string &text, double lead_seconds) {
    std::vector<std::int16_t> out(std::size_t(lead_seconds * txrate), 0);
    auto edge = [](int i) { return 0.5 * (1 - std::cos(M_PI * (i + 1) / ramp)); };
    for (char c : text) {
        if (c == ' ') {
            out.insert(out.end(), wordgap, 0);
            continue;
        }
        const letel *g = glyph(c);
        if (!g) continue;
        for (int k = 0; k < g->nel; k++) {
            unsigned now = g->el[k], before = k > 0 ? g->el[k - 1] : 0;
            unsigned after = k + 1 < g->nel ? g->el[k + 1] : 0;
            for (int i = 0; i < column; i++) {
                double n = double(out.size()), sum = 0;
                for (int j = 1; j <= 7; j++) {
                    unsigned bit = 1u << (j - 1);
                    if (!(now & bit)) continue;
                    double f = 1;
                    if (!(before & bit) && i < ramp) f = edge(i);
                    if (!(after & bit) && column - 1 - i < ramp) f = edge(column - 1 - i);
                    sum += f * std::sin(2 * M_PI * (basehz + j * stephz) * n / txrate);
                }
                out.push_back(std::int16_t(sum * amplitude));
            }
        }
        out.insert(out.end(), column, 0);
    }
    out.insert(out.end(), std::size_t(txrate), 0);
    return out;
}

// An operator with the reading settings saved: the waterfall until the recording has been
// played in, F10, Esc, exit.
const char *receive_script = "line 2\n"
                             "wait rx-end\n"
                             "key F10\n"
                             "key Esc\n"
                             "line 7\n";

constexpr double binhz = 5000.0 / 512;
constexpr double line_seconds = 256.0 / 5000; // 512 samples, half of them new
constexpr int margin = 3; // colours a tone that is on may lie below the transmission's level

// Receives rx.wav in dir and reads the saved picture.
std::string receive(const std::string &dir) {
    write_file(dir + "/DEFAULT.TXT", reading_settings().text());
    auto run = run_script(dir, receive_script, {"--rx", "rx.wav"});
    EXPECT_EQ(run.status, 0) << run.err;
    Screen pic = unpack_pix(read_file(dir + "/FS0.PIX"));
    EXPECT_FALSE(pic.empty());
    return pic.empty() ? "(no picture)" : mthell_reading::read_with_font(pic, binhz, line_seconds, margin);
}

class ReceiveRecording : public ::testing::TestWithParam<const char *> {};

// Every character of the font, in three transmissions that each fit the band.
TEST_P(ReceiveRecording, LegibleOnThePicture) {
    const std::string sent = GetParam();
    std::string dir = temp_dir();
    ASSERT_TRUE(write_wav(dir + "/rx.wav", txrate, mthell_audio(sent, 1.0)));
    EXPECT_EQ(receive(dir), sent);
}

INSTANTIATE_TEST_SUITE_P(Texts, ReceiveRecording,
                         ::testing::Values("CQ CQ DE G4XYZ PSE K", "0123456789 ABCDEFGHIJKLM",
                                           "NOPQRSTUVWXYZ .,/?+-=~"));

TEST(ReceiveEndToEnd, DecoderReadsNothingFromSilence) {
    // The reader itself: a band with nothing in it reads as nothing, so the readings above
    // are not an artefact of the decoder.
    std::string dir = temp_dir();
    ASSERT_TRUE(write_wav(dir + "/rx.wav", txrate, std::vector<std::int16_t>(txrate * 3)));
    EXPECT_EQ(receive(dir), "");
}

// The program's own transmission: typed on the MT-Hell screen (fast) into a WAV file, then
// received from that file.
TEST(ReceiveEndToEnd, OwnTransmissionIsLegibleOnThePicture) {
    std::string dir = temp_dir();
    Settings start;
    write_file(dir + "/DEFAULT.TXT", start.text());
    auto tx = run_script(dir, "line 5\ntext cq de g4xyz k\nwait 14\nkey Esc\nline 7\n",
                         {"--tx", "rx.wav"});
    ASSERT_EQ(tx.status, 0) << tx.err;
    EXPECT_EQ(receive(dir), "CQ DE G4XYZ K");
}

} // namespace
