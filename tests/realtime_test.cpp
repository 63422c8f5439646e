// Real audio in real time: one mthell plays into a sound server's null sink while a second
// runs the waterfall on that sink's monitor, both on the real clock, as two stations would
// over the air. The received picture is read back.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <unistd.h>

#include "receive_support.h"
#include "support.h"

using namespace receive_support;
using namespace testing_support;

namespace {

// The receiving operator's settings: Hanning window, logarithmic law with its background
// at 3 and its slope steepened to 6 so the transmitter's quiet tones stand well clear of
// their skirts, half-overlapping blocks; length as given.
Settings receiver(int nsamples) {
    Settings s;
    s.lg = 1;
    s.windowtype = 2;
    s.logbg = 3;
    s.logslope = 6;
    s.arrayfac = 2;
    s.nsamples = nsamples;
    s.callsign = "G4ABC";
    return s;
}

class OverTheAir : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        pulse_ = start_pulseaudio(server_, why);
        ASSERT_GT(pulse_.pid, 0) << "cannot test real-time audio: " << why;
    }
    void TearDown() override {
        stop_child(rx_);
        stop_child(tx_);
        stop_child(pulse_);
    }
    std::vector<std::string> env() const {
        return {"PULSE_SERVER=" + server_, "SDL_AUDIODRIVER=pulseaudio", "DISPLAY=",
                "WAYLAND_DISPLAY="};
    }

    // The receiver runs the waterfall for receive_seconds and saves the picture; one second
    // in, the transmitter runs its key script. Returns the saved picture.
    Screen over_the_air(int nsamples, const std::string &tx_script, double receive_seconds) {
        std::string rx_dir = temp_dir(), tx_dir = temp_dir();
        write_file(rx_dir + "/DEFAULT.TXT", receiver(nsamples).text());
        write_file(tx_dir + "/DEFAULT.TXT", receiver(512).text());
        write_file(rx_dir + "/keys.txt", "line 2\nwait " + std::to_string(receive_seconds) +
                                             "\nkey F10\nkey Esc\nline 7\n");
        write_file(tx_dir + "/keys.txt", tx_script);
        rx_ = spawn_mthell({"--display", "headless", "--keys", "keys.txt", "--trace", "trace.txt"},
                           rx_dir, env());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        tx_ = spawn_mthell({"--display", "headless", "--keys", "keys.txt", "--trace", "trace.txt"},
                           tx_dir, env());
        int tx_status = wait_child(tx_, receive_seconds + 20);
        int rx_status = wait_child(rx_, receive_seconds + 20);
        EXPECT_EQ(tx_status, 0) << read_file(tx_dir + "/err.txt");
        EXPECT_EQ(rx_status, 0) << read_file(rx_dir + "/err.txt");
        std::string tx_trace = read_file(tx_dir + "/trace.txt");
        EXPECT_NE(tx_trace.find("playback-underruns 0"), std::string::npos) << tx_trace;
        EXPECT_EQ(read_file(tx_dir + "/err.txt"), "");
        EXPECT_EQ(read_file(rx_dir + "/err.txt"), "");
        rx_trace_ = "receiver in " + rx_dir + ":\n" + read_file(rx_dir + "/trace.txt");
        return unpack_pix(read_file(rx_dir + "/FS0.PIX"));
    }

    Child pulse_, rx_, tx_;
    std::string server_, rx_trace_;
};

TEST_F(OverTheAir, MtHellTextIsLegibleOnTheWaterfall) {
    const std::string sent = "CQ DE G4ABC";
    Screen pic = over_the_air(512, "line 5\ntext " + sent + "\nwait 9\nkey Esc\nline 7\n", 13);
    ASSERT_FALSE(pic.empty()) << "no picture saved";
    const double binhz = 5000.0 / 512, line_seconds = 256.0 / 5000;
    const int margin = 3;
    std::string got = mthell_reading::read_with_font(pic, binhz, line_seconds, margin, 2);
    // The transmitter keeps sending blank columns until Esc; what was typed is all there is.
    EXPECT_EQ(got, sent) << rx_trace_ << "lines read:\n"
                         << mthell_reading::show_lines(pic, binhz, margin);
}

// The identification "DE G4ABC" in Morse at 850 Hz, read as runs of lines with and
// without the tone: dots and gaps of 67 ms, dashes of 200 ms, on 256-sample lines 25.6 ms
// apart.
TEST_F(OverTheAir, CwIdentificationReadsOffTheWaterfall) {
    // The identification takes about 6 s after the transmitter starts, a second after the
    // receiver; 11 s leaves room for a slow start and stays within one sweep (14.8 s).
    Screen pic = over_the_air(256, "line 4\nline 7\n", 11);
    ASSERT_FALSE(pic.empty()) << "no picture saved";
    const double binhz = 5000.0 / 256, line_seconds = 128.0 / 5000;
    int bin = int(std::lround(850 / binhz));
    std::vector<int> level(580);
    int loudest = 0;
    for (int x = 0; x < 580; x++) {
        for (int r = 256 - 2 * bin - 2; r <= 256 - 2 * bin + 2; r++)
            level[std::size_t(x)] = std::max(level[std::size_t(x)], int(at(pic, x, r)));
        loudest = std::max(loudest, level[std::size_t(x)]);
    }
    ASSERT_GE(loudest, 4) << "no tone at 850 Hz on the picture";
    // Runs of on and off lines, in seconds.
    std::vector<std::pair<bool, double>> runs;
    for (int x = 0; x < 580; x++) {
        bool on = level[std::size_t(x)] >= loudest - 3;
        if (runs.empty() || runs.back().first != on) runs.push_back({on, 0});
        runs.back().second += line_seconds;
    }
    const std::map<std::string, char> code = {{"-..", 'D'}, {".", 'E'}, {"--.", 'G'},
                                              {"....-", '4'}, {".-", 'A'}, {"-...", 'B'},
                                              {"-.-.", 'C'}};
    std::string text, letter;
    bool started = false;
    for (auto [on, seconds] : runs) {
        if (on) {
            letter += seconds > 0.13 ? '-' : '.';
            started = true;
        } else if (started && seconds > 0.13) { // a character gap or a word gap
            auto c = code.find(letter);
            text += c == code.end() ? '?' : c->second;
            if (seconds > 0.4) text += ' ';
            letter.clear();
        }
    }
    if (!letter.empty()) text += code.count(letter) ? code.at(letter) : '?';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::string seen;
    for (auto [on, seconds] : runs)
        seen += (on ? "+" : "-") + std::to_string(int(std::lround(seconds * 1000))) + " ";
    EXPECT_EQ(text, "DE G4ABC") << "runs of lines with the tone (+) and without (-), ms: " << seen
                                << "\n" << rx_trace_;
}

} // namespace
