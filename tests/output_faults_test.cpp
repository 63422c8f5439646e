// Outputs that fail during a run, through the real binary headless on the virtual clock:
// a small disk that fills under --tx, --record and a saved picture, the trace on a device
// that takes nothing, a picture directory that disappears. Each says so once on standard
// error, the run goes on to its end with status 4, and what was written stays a file that
// reads back.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Files beside the disk and on it, before the run.
struct DiskFiles {
    std::vector<std::pair<std::string, std::string>> beside, on_disk; // name, content
    bool trace_on_disk = false; // the trace is the disk's trace.txt, not one beside it
};

// mthell run with args in the current directory on a tmpfs of disk_kb kilobytes (in a
// mount namespace of its own, so nothing is left mounted), DEFAULT.TXT on it. The key
// script, the trace, the messages and ../rx.wav (20 s of a tone at 5000 Hz) stay outside.
// False when no tmpfs can be mounted.
bool run_on_small_disk(int disk_kb, const std::string &script, const std::string &args,
                       DiskRun &run, const DiskFiles &files = {}) {
    std::string top = temp_dir();
    write_file(top + "/keys.txt", script);
    write_file(top + "/DEFAULT.TXT", reading_settings().text());
    write_wav(top + "/rx.wav", 5000, tone(5000, 20, 1000, 8000));
    fs::create_directory(top + "/disk");
    fs::create_directory(top + "/left");
    fs::create_directory(top + "/seed");
    write_file(top + "/seed/DEFAULT.TXT", reading_settings().text());
    for (const auto &[name, content] : files.beside)
        write_file(top + "/" + name, content);
    for (const auto &[name, content] : files.on_disk)
        write_file(top + "/seed/" + name, content);
    std::string trace = files.trace_on_disk ? "trace.txt" : top + "/trace.txt";
    std::string inside =
        "mount -t tmpfs -o size=" + std::to_string(disk_kb) + "k mthell-test " + top +
        "/disk || exit 99; cp -a " + top + "/seed/. " + top + "/disk/ && cd " + top + "/disk && " +
        MTHELL_BINARY + " --display headless --clock virtual --keys " + top + "/keys.txt --trace " +
        trace + " " + args + " >" + top + "/console.txt 2>" + top + "/err.txt; s=$?; cp -a . " +
        top + "/left/; exit $s";
    std::string namespaces = geteuid() == 0 ? "unshare -m" : "unshare -rm";
    int status = 0;
    std::string out = run_command(namespaces + " sh -c '" + inside + "'; echo $?", {}, status);
    run.status = std::atoi(out.c_str());
    if (run.status == 99 || run.status == 1 || !file_exists(top + "/console.txt")) return false;
    run.err = read_file(top + "/err.txt");
    run.console = read_file(top + "/console.txt");
    run.trace = read_file(files.trace_on_disk ? top + "/left/trace.txt" : top + "/trace.txt");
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
    std::string absent = "";  // an output that must not be left on the disk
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
    if (!f.absent.empty()) {
        EXPECT_FALSE(file_exists(run.dir + "/" + f.absent)) << "a file that is no sound file";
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
        // An Ogg file is begun by its first samples: on a disk full from the start (the
        // settings file takes its only page) nothing of it can be written, and it is not
        // left as an empty file that is no Ogg file.
        DiskFault{"record_ogg_full_from_start", 4,
                  "line 2\nwait 8\nkey Esc\nwait screen Press any key to return   :\nkey Enter\n"
                  "wait text\nline 7\n",
                  "--rx ../rx.wav --record rec.ogg",
                  "mthell: --record rec.ogg: cannot write it: " + no_space +
                      "; the rest is not written\nmthell: cannot save DEFAULT.TXT: " + no_space,
                  "", "Cannot open file DEFAULT.TXT", "rec.ogg"},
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

// Old lines filling a transcript to 20 bytes short of a 4 KB page, so that the next line
// can be written only in part on a disk with no other page free.
std::string old_log() {
    std::string log;
    for (int n = 0; log.size() < 4096 - 20 - 45; ++n)
        log += "1970-01-01T00:00:" + std::to_string(10 + n % 50) + "Z cw 850 OLD LINE\n";
    log += std::string(4096 - 20 - log.size() - 1, 'X') + "\n";
    return log;
}

// A line output on a disk that fills within a line: what the write could put down is cut
// back, the file ends with its last whole line, one line says so, and the run ends with
// status 4. The trace (300 beeps) ends where the same run's whole trace had a line end; the
// transcript keeps its old log exactly, without the start of the new line.
TEST(OutputFaults, AFullDiskCutsLineOutputsBackToTheirLastWholeLine) {
    std::string beeps;
    for (int i = 0; i < 300; ++i)
        beeps += "line 9\n";
    beeps += "line 7\n";
    std::string whole_trace;
    {
        std::string dir = temp_dir();
        write_file(dir + "/DEFAULT.TXT", reading_settings().text());
        RunResult r = run_script(dir, beeps, {"--trace", "trace.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        whole_trace = read_file(dir + "/trace.txt");
        ASSERT_GT(whole_trace.size(), 4096u);
    }
    DiskRun trace_run;
    if (!run_on_small_disk(8, beeps, "", trace_run, {{}, {}, true}))
        GTEST_SKIP() << "no tmpfs can be mounted here (unshare -m needs root or user namespaces)";
    EXPECT_EQ(trace_run.status, 4) << trace_run.err;
    EXPECT_EQ(trace_run.err, "mthell: --trace trace.txt: cannot write it: " + no_space +
                                 "; the rest is not written\n");
    const std::string &cut = trace_run.trace;
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(cut.back(), '\n');
    EXPECT_LT(cut.size(), whole_trace.size());
    EXPECT_EQ(whole_trace.compare(0, cut.size(), cut), 0) << "the trace kept is not its start";

    const std::string log = old_log();
    DiskRun transcript_run;
    ASSERT_TRUE(run_on_small_disk(
        8,
        "line 2\nwait rx-end\nkey Esc\nwait screen Press any key to return   :\nkey Enter\n"
        "wait text\nline 7\n",
        "--rx ../ident.wav --transcript t.txt", transcript_run,
        {{{"ident.wav", identification_wav()}}, {{"t.txt", log}}, false}));
    EXPECT_EQ(transcript_run.status, 4) << transcript_run.err;
    // The waterfall's save at Esc finds the disk full too.
    EXPECT_EQ(transcript_run.err, "mthell: --transcript t.txt: cannot write it: " + no_space +
                                      "; the rest is not written\nmthell: cannot save "
                                      "DEFAULT.TXT: " +
                                      no_space + "\n");
    EXPECT_TRUE(read_file(transcript_run.dir + "/t.txt") == log)
        << read_file(transcript_run.dir + "/t.txt").substr(log.size() - 40);
}

// Runs mthell in dir with its standard output on /dev/full, or on a pipe whose reader has
// gone, SIGPIPE as a shell gives it, standard error in dir/err.txt; returns its status.
int run_with_lost_stdout(bool closed_pipe, const std::vector<std::string> &args,
                         const std::string &dir) {
    int ends[2] = {-1, -1};
    if (closed_pipe) {
        if (pipe(ends) != 0) return -1;
        close(ends[0]); // no reader anywhere
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int out = closed_pipe ? ends[1] : open("/dev/full", O_WRONLY);
        int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(out, 1);
        dup2(err, 2);
        dup2(in, 0);
        std::signal(SIGPIPE, SIG_DFL);
        std::vector<char *> argv{const_cast<char *>(MTHELL_BINARY)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(MTHELL_BINARY, argv.data());
        _exit(127);
    }
    if (closed_pipe) close(ends[1]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Standard output that fails under the console copy or the transcript (a full disk, a reader
// that went away): one warning, the run goes on to its end (the menu's exit, the trace's
// last line), and the status is 4.
TEST(OutputFaults, AStandardOutputThatFailsIsSaidOnceAndTheRunGoesOn) {
    struct Case {
        const char *name;
        bool closed_pipe;
        std::vector<std::string> args;
        std::string script, warning;
    };
    const std::string receive = "line 2\nwait rx-end\nkey Esc\nwait text\nline 7\n";
    const Case cases[] = {
        {"console_full",
         false,
         {},
         "line 7\n",
         "mthell: the console copy: cannot write standard output: " + no_space +
             "; the rest is not written\n"},
        {"console_closed",
         true,
         {},
         "line 7\n",
         "mthell: the console copy: standard output was closed; the rest is not written\n"},
        {"transcript_closed",
         true,
         {"--rx", "ident.wav", "--transcript", "-"},
         receive,
         "mthell: --transcript -: standard output was closed; the rest is not written\n"},
        {"json_closed",
         true,
         {"--rx", "ident.wav", "--json", "-"},
         receive,
         "mthell: --json -: standard output was closed; the rest is not written\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = temp_dir();
        write_file(dir + "/DEFAULT.TXT", Settings{}.text());
        write_file(dir + "/ident.wav", identification_wav());
        write_file(dir + "/keys.txt", c.script);
        std::vector<std::string> args = {"--display", "headless", "--clock", "virtual",
                                         "--keys",    "keys.txt", "--trace", "trace.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run_with_lost_stdout(c.closed_pipe, args, dir), 4);
        std::string err = read_file(dir + "/err.txt");
        std::size_t at = err.find(c.warning);
        EXPECT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find("mthell:", at + 1), std::string::npos) << "more than one: " << err;
        std::string trace = read_file(dir + "/trace.txt");
        EXPECT_NE(trace.find(" exit 4\n"), std::string::npos) << trace;
        if (!c.args.empty()) {
            // The console went to standard error, and the waterfall was left in order.
            EXPECT_NE(err.find("Enter n <ret> :7"), std::string::npos) << err;
            EXPECT_NE(trace.find(" capture-stop\n"), std::string::npos) << trace;
        }
    }
}

// A WAV recording that reaches 4 GiB, which its header's 32-bit sizes cannot count: it
// ends whole below that, with a header that matches the file, one line saying why, and
// status 4. (A hole skipped after the first samples takes it there without writing
// gigabytes: it reads as silence and takes no room.)
TEST(OutputFaults, AWavRecordingEndsWholeBeforeFourGiB) {
    constexpr std::uint64_t limit = 0xFFFFFFFFull + 8; // the RIFF size counts from byte 8
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", reading_settings().text());
    write_file(dir + "/keys.txt", "line 2\nwait 15\nkey Esc\nwait text\nline 7\n");
    write_wav(dir + "/rx.wav", 5000, tone(5000, 20, 1000, 8000));
    // 5 s of samples (at 5000 a second, 2 bytes each) short of the limit.
    std::string gap = "MTHELL_TEST_WAV_GAP_FRAMES=" + std::to_string((limit - 5 * 10000) / 2);
    Child child = spawn_mthell({"--display", "headless", "--clock", "virtual", "--keys", "keys.txt",
                                "--rx", "rx.wav", "--record", "big.wav"},
                               dir, {gap});
    int status = wait_child(child, 60);
    if (status < 0) stop_child(child);
    std::string path = dir + "/big.wav";
    std::uint64_t size = fs::file_size(path);
    char head[128] = {}, tail[2000] = {};
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pread(fd, head, sizeof head, 0), ssize_t(sizeof head));
    ASSERT_EQ(pread(fd, tail, sizeof tail, off_t(size - sizeof tail)), ssize_t(sizeof tail));
    close(fd);
    fs::remove(path);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(read_file(dir + "/err.txt"),
              "mthell: --record big.wav: a .wav file holds at most 4 GiB (a .flac file holds "
              "more); the rest is not written\n");
    auto word = [&](std::size_t at) {
        std::uint32_t w;
        std::memcpy(&w, head + at, 4);
        return std::uint64_t(w);
    };
    EXPECT_LE(size, limit);
    EXPECT_GT(size, limit - 2 * 4096 - 100) << "it ended before it had to";
    EXPECT_EQ(word(4), size - 8);
    std::string header(head, sizeof head);
    std::size_t data = header.find("data", 12);
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(word(data + 4), size - data - 8);
    // The file's end holds the tone written after the hole.
    EXPECT_NE(std::count(tail, tail + sizeof tail, '\0'), std::ptrdiff_t(sizeof tail));
}

} // namespace
