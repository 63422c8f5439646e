// Outputs that fail during a run, through the real binary headless on the virtual clock:
// a small disk that fills under --tx, --record and a saved picture, the trace on a device
// that takes nothing, a picture directory that disappears. Each says so once on standard
// error, the run goes on to its end with status 4, and what was written stays a file that
// reads back.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "receive_support.h"
#include "support.h"

using namespace receive_support;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const char *transmit_script = "line 5\ntext cq de g4xyz k\nwait 8\nkey Esc\nline 7\n";

struct DiskRun {
    int status = -1;
    std::string err, console, trace;
    std::string dir; // what the run left on the disk, copied out
};

// mthell run with args in the current directory on a tmpfs of disk_kb kilobytes (in a
// mount namespace of its own, so nothing is left mounted), DEFAULT.TXT on it. The key
// script, the trace, the messages and ../rx.wav (20 s of a tone at 5000 Hz) stay outside.
// False when no tmpfs can be mounted.
bool run_on_small_disk(int disk_kb, const std::string &script, const std::string &args,
                       DiskRun &run) {
    std::string top = temp_dir();
    write_file(top + "/keys.txt", script);
    write_file(top + "/DEFAULT.TXT", reading_settings().text());
    write_wav(top + "/rx.wav", 5000, tone(5000, 20, 1000, 8000));
    fs::create_directory(top + "/disk");
    fs::create_directory(top + "/left");
    std::string inside =
        "mount -t tmpfs -o size=" + std::to_string(disk_kb) + "k mthell-test " + top +
        "/disk || exit 99; cp " + top + "/DEFAULT.TXT " + top + "/disk/ && cd " + top +
        "/disk && " + MTHELL_BINARY + " --display headless --clock virtual --keys " + top +
        "/keys.txt --trace " + top + "/trace.txt " + args + " >" + top + "/console.txt 2>" + top +
        "/err.txt; s=$?; cp -a . " + top + "/left/; exit $s";
    std::string namespaces = geteuid() == 0 ? "unshare -m" : "unshare -rm";
    int status = 0;
    std::string out = run_command(namespaces + " sh -c '" + inside + "'; echo $?", {}, status);
    run.status = std::atoi(out.c_str());
    if (run.status == 99 || run.status == 1 || !file_exists(top + "/console.txt")) return false;
    run.err = read_file(top + "/err.txt");
    run.console = read_file(top + "/console.txt");
    run.trace = read_file(top + "/trace.txt");
    run.dir = top + "/left";
    return true;
}

// Every sample the card played into a WAV file with room for all of them.
const Sound &whole_transmission() {
    static const Sound sound = [] {
        std::string dir = temp_dir();
        write_file(dir + "/DEFAULT.TXT", Settings{}.text());
        RunResult run = run_script(dir, transmit_script, {"--tx", "tx.wav"});
        EXPECT_EQ(run.status, 0) << run.err;
        return read_sound(dir + "/tx.wav");
    }();
    return sound;
}

bool starts_with(const std::vector<std::int16_t> &whole, const std::vector<std::int16_t> &part) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// The WAV header's sizes against the file's length: RIFF is the file less 8 bytes, the
// data chunk runs to the end.
void expect_wav_header_matches(const std::string &path) {
    std::string bytes = read_file(path);
    ASSERT_GE(bytes.size(), 44u);
    auto word = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at])) |
               std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 |
               std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
    };
    EXPECT_EQ(word(4), bytes.size() - 8);
    std::size_t data = bytes.find("data", 12);
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(word(data + 4), bytes.size() - data - 8);
}

struct DiskFault {
    const char *name;
    int disk_kb;
    std::string script, args;
    std::string warning;      // the one line on standard error
    std::string file;         // what is left of the output on the disk ("" for none)
    std::string console = ""; // what the terminal says of it, when it does
};

void PrintTo(const DiskFault &f, std::ostream *os) {
    *os << f.name;
}

class SmallDisk : public ::testing::TestWithParam<DiskFault> {};

// The disk fills during the run: one line names the output and the reason, the run goes
// to its end (the menu's exit), the status is 4, and the trace ends with "exit 4".
TEST_P(SmallDisk, TheFullOutputIsSaidOnceAndWhatWasWrittenReadsBack) {
    const DiskFault &f = GetParam();
    DiskRun run;
    if (!run_on_small_disk(f.disk_kb, f.script, f.args, run))
        GTEST_SKIP() << "no tmpfs can be mounted here (unshare -m needs root or user namespaces)";
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_EQ(run.err, f.warning + "\n");
    EXPECT_NE(run.console.find("Enter n <ret> :7"), std::string::npos) << "the run stopped";
    EXPECT_NE(run.trace.find(" exit 4\n"), std::string::npos) << run.trace;
    EXPECT_FALSE(file_exists(run.dir + "/FS0.PIX")) << "a picture that did not fit was kept";
    if (!f.console.empty()) {
        EXPECT_NE(run.console.find(f.console), std::string::npos) << run.console;
    }
    if (f.file.empty()) return;
    std::string path = run.dir + "/" + f.file;
    Sound s = read_sound(path);
    ASSERT_TRUE(s.opened) << f.file;
    EXPECT_GT(s.samples.size(), 1000u);
    if (f.file.rfind("tx.", 0) == 0) {
        EXPECT_LT(s.samples.size(), whole_transmission().samples.size());
        EXPECT_TRUE(starts_with(whole_transmission().samples, s.samples))
            << "the samples kept are not the transmission's first ones";
    }
    if (f.file.find(".wav") != std::string::npos) expect_wav_header_matches(path);
}

const std::string no_space = "No space left on device";

INSTANTIATE_TEST_SUITE_P(
    Outputs, SmallDisk,
    ::testing::Values(
        DiskFault{"tx_wav", 16, transmit_script, "--tx tx.wav",
                  "mthell: --tx tx.wav: cannot write it: " + no_space + "; the rest is not written",
                  "tx.wav"},
        DiskFault{"tx_flac", 16, transmit_script, "--tx tx.flac",
                  "mthell: --tx tx.flac: cannot write it: " + no_space +
                      "; the rest is not written",
                  "tx.flac"},
        // The receiver's input lies outside; the waterfall's save at Esc then finds the disk
        // full too, and says it cannot write DEFAULT.TXT, which keeps its old text.
        DiskFault{"record_wav", 16,
                  "line 2\nwait 8\nkey Esc\nwait screen Press any key to return   :\nkey Enter\n"
                  "wait text\nline 7\n",
                  "--rx ../rx.wav --record rec.wav",
                  "mthell: --record rec.wav: cannot write it: " + no_space +
                      "; the rest is not written\nmthell: cannot save DEFAULT.TXT: " + no_space,
                  "rec.wav", "Cannot open file DEFAULT.TXT"},
        // The same save at the stop of a held run, with nobody at the screen: said on
        // standard error all the same.
        DiskFault{"settings_at_a_stop", 16, "line 2\nwait graphics\nhold\n",
                  "--rx ../rx.wav --record rec.wav",
                  "mthell: --record rec.wav: cannot write it: " + no_space +
                      "; the rest is not written\nmthell: cannot save DEFAULT.TXT: " + no_space,
                  "rec.wav", "Cannot open file DEFAULT.TXT"},
        // A saved picture that does not fit: the terminal's own message (over the
        // waterfall, answered by Enter), the picture removed, and one line on standard
        // error.
        DiskFault{"saved_picture", 64,
                  "line 2\nwait 2\nkey F10\nkey Enter\nwait 1\nkey Esc\nwait text\nline 7\n",
                  "--rx ../rx.wav", "mthell: cannot write the picture FS0.PIX: " + no_space, "",
                  "Cannot write file FS0.PIX"}),
    [](const auto &info) { return std::string(info.param.name); });

// The trace on a device that takes nothing: one line, the run goes on, status 4.
TEST(OutputFaults, ATraceThatCannotBeWrittenIsSaidOnce) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", Settings{}.text());
    RunResult run = run_script(dir, "line 7\n", {"--trace", "/dev/full"});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.err, "mthell: --trace /dev/full: cannot write it: " + no_space +
                           "; the rest is not written\n");
    EXPECT_NE(run.out.find("Enter n <ret> :7"), std::string::npos);
}

// Writes bytes into fd until they are all taken or the reader has gone.
void feed(int fd, const std::string &bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += std::size_t(n);
    }
}

// The picture directory goes away while the waterfall runs (the receiver's input waits in
// a FIFO until it is gone, so the moment is the same in every run): the PNG of the saved
// picture cannot be written, which is said, and the run ends with status 4. The saved
// picture itself is whole.
TEST(OutputFaults, APictureDirectoryThatDisappearsCostsItsPngAndIsSaid) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", reading_settings().text());
    write_file(dir + "/keys.txt", "line 2\nwait 2\nkey F10\nwait 1\nkey Esc\nwait text\nline 7\n");
    ASSERT_EQ(mkfifo((dir + "/rx.fifo").c_str(), 0644), 0);
    Child child =
        spawn_mthell({"--display", "headless", "--clock", "virtual", "--keys", "keys.txt", "--rx",
                      "rx.fifo", "--rx-rate", "5000", "--png-dir", "pics", "--trace", "trace.txt"},
                     dir);
    // The writer's end opens once mthell has opened the reader's.
    int fd = -1;
    for (int i = 0; i < 2000 && fd < 0; ++i) {
        fd = open((dir + "/rx.fifo").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(fd, 0) << read_file(dir + "/err.txt");
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    for (int i = 0; i < 2000; ++i) {
        if (read_file(dir + "/trace.txt").find("capture-start") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(read_file(dir + "/trace.txt").find("capture-start"), std::string::npos);
    fs::remove_all(dir + "/pics");
    std::vector<std::int16_t> signal = tone(5000, 20, 1000, 8000);
    feed(fd, std::string(reinterpret_cast<const char *>(signal.data()), signal.size() * 2));
    close(fd);
    int status = wait_child(child, 60);
    if (status < 0) stop_child(child);
    EXPECT_EQ(status, 4);
    std::string err = read_file(dir + "/err.txt");
    EXPECT_NE(err.find("mthell: cannot write the picture " + dir + "/pics/FS0-"), std::string::npos)
        << err;
    EXPECT_NE(err.find(".png: No such file or directory\n"), std::string::npos) << err;
    EXPECT_EQ(fs::file_size(dir + "/FS0.PIX"), 153600u);
    EXPECT_NE(read_file(dir + "/trace.txt").find(" png-failed "), std::string::npos);
}

} // namespace
