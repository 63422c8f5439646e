// The scope, run as the operator runs it (menu choice 1), seen through snapshots: the trace
// rows of known input levels, the microphone level's wrap, and the AGC switch.
#include <gtest/gtest.h>

#include "receive_support.h"
#include "support.h"

using namespace receive_support;
using testing_support::read_file;
using testing_support::run_script;
using testing_support::temp_dir;
using testing_support::write_file;

namespace {

struct Snaps {
    testing_support::RunResult run;
    std::vector<Screen> shots;
};

// Runs the scope with the script inside it; every "snap sN" in it is read back.
Snaps run_scope(const std::string &inside, int nsnaps, const std::vector<std::string> &args = {},
                const std::string &dir_in = "") {
    std::string dir = dir_in.empty() ? temp_dir() : dir_in;
    write_file(dir + "/DEFAULT.TXT", Settings{}.text());
    Snaps s;
    // Keys typed in the rest of the sweep after Esc still go to the scope: wait for the menu.
    s.run = run_script(dir, "line 1\n" + inside + "key Esc\nwait 0.3\nline 7\n", args);
    for (int i = 0; i < nsnaps; i++)
        s.shots.push_back(read_png_white(dir + "/s" + std::to_string(i) + ".png"));
    return s;
}

std::string level_line(const Screen &s) {
    return text_at(s, 40, 370, 21);
}
std::string agc_line(const Screen &s) {
    return text_at(s, 40, 380, 10);
}

// The level shown as a number of dB below full scale.
int shown_level(const Screen &s) {
    std::string l = level_line(s);
    EXPECT_EQ(l.substr(0, 17), "MIC    Volume   -") << l;
    EXPECT_EQ(l.substr(19), "dB") << l;
    return std::atoi(l.substr(17, 2).c_str());
}

TEST(Scope, HelpAndStatusLines) {
    Snaps s = run_scope("wait 0.3\nsnap s0\n", 1);
    ASSERT_EQ(s.run.status, 0) << s.run.err;
    ASSERT_FALSE(s.shots[0].empty());
    const Screen &p = s.shots[0];
    EXPECT_EQ(text_at(p, 10, 330, 45), "Key left and right arrows to alter I/P level ");
    EXPECT_EQ(text_at(p, 10, 340, 33), "Key F3 to toggle SB16 AGC on/off ");
    EXPECT_EQ(text_at(p, 10, 350, 12), "ESC to exit ");
    int level = shown_level(p);
    EXPECT_TRUE(level >= 0 && level <= 62 && level % 2 == 0) << level;
    // Centre line and left axis.
    for (int x : {0, 300, 639})
        EXPECT_EQ(at(p, x, 127), 15) << x;
    for (int y : {0, 100, 255})
        EXPECT_EQ(at(p, 0, y), 15) << y;
}

TEST(Scope, LevelWrapsBothWays) {
    // Find the level the card starts with, then step to each end and one past it.
    Snaps first = run_scope("wait 0.3\nsnap s0\n", 1);
    ASSERT_EQ(first.run.status, 0) << first.run.err;
    int start = 62 - shown_level(first.shots[0]); // mgain
    int to_top = (62 - start) / 2, to_bottom = start / 2;

    std::string right;
    for (int i = 0; i < to_top; i++)
        right += "key Right\n";
    Snaps up = run_scope(right + "wait 0.3\nsnap s0\nkey Right\nwait 0.3\nsnap s1\n", 2);
    ASSERT_EQ(up.run.status, 0) << up.run.err;
    EXPECT_EQ(level_line(up.shots[0]), "MIC    Volume   - 0dB");
    EXPECT_EQ(level_line(up.shots[1]), "MIC    Volume   -62dB");

    std::string left;
    for (int i = 0; i < to_bottom; i++)
        left += "key Left\n";
    Snaps down = run_scope(left + "wait 0.3\nsnap s0\nkey Left\nwait 0.3\nsnap s1\n", 2);
    ASSERT_EQ(down.run.status, 0) << down.run.err;
    EXPECT_EQ(level_line(down.shots[0]), "MIC    Volume   -62dB");
    EXPECT_EQ(level_line(down.shots[1]), "MIC    Volume   - 0dB");
}

TEST(Scope, AgcToggles) {
    Snaps s = run_scope("wait 0.3\nsnap s0\nkey F3\nwait 0.3\nsnap s1\nkey F3\nkey F3\nwait 0.3\n"
                        "snap s2\nkey F3\nwait 0.3\nsnap s3\n",
                        4);
    ASSERT_EQ(s.run.status, 0) << s.run.err;
    std::string on = "AGC is ON ", off = "AGC is OFF";
    std::string first = agc_line(s.shots[0]);
    ASSERT_TRUE(first == on || first == off) << first;
    std::string other = first == on ? off : on;
    EXPECT_EQ(agc_line(s.shots[1]), other);
    EXPECT_EQ(agc_line(s.shots[2]), other); // twice within a sweep: back where it was
    EXPECT_EQ(agc_line(s.shots[3]), first);
}

// Columns 1 .. 639 where row y is white.
int white_run(const Screen &s, int y) {
    int n = 0;
    for (int x = 1; x < 640; x++)
        n += at(s, x, y) == 15;
    return n;
}

TEST(Scope, TraceRowOfEachLevel) {
    // One second of each constant level at the card's rate. Each is snapped twice in its
    // second half, half a sweep apart, so one of the two shows at least half a sweep of
    // it. Rows run 128 + s / 256, truncated toward zero; positive samples below the centre
    // line at row 127.
    struct Level {
        int sample, row;
    } levels[] = {{-32768, 0}, {-255, 128}, {255, 128}, {32767, 255},
                  {-512, 126}, {512, 130},  {256, 129}, {-1000, 125}};
    std::vector<std::int16_t> audio;
    for (auto &l : levels)
        audio.insert(audio.end(), 5000, std::int16_t(l.sample));
    std::string dir = temp_dir();
    ASSERT_TRUE(write_wav(dir + "/levels.wav", 5000, audio));
    std::string script = "wait 0.7\n";
    int n = int(std::size(levels));
    for (int i = 0; i < n; i++)
        script += "snap s" + std::to_string(2 * i) + "\nwait 0.064\nsnap s" +
                  std::to_string(2 * i + 1) + "\nwait 0.936\n";
    Snaps s = run_scope(script, 2 * n, {"--rx", "levels.wav"}, dir);
    ASSERT_EQ(s.run.status, 0) << s.run.err;
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE("sample " + std::to_string(levels[i].sample));
        int row = levels[i].row, longest = 0;
        for (int k : {2 * i, 2 * i + 1}) {
            const Screen &p = s.shots[std::size_t(k)];
            ASSERT_FALSE(p.empty());
            longest = std::max(longest, white_run(p, row));
            for (int other = 0; other <= 255; other++)
                if (other != row && other != 127) {
                    ASSERT_EQ(white_run(p, other), 0) << "row " << other;
                }
        }
        EXPECT_GE(longest, 300);
    }
}

} // namespace
