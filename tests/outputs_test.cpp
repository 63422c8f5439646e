// What mthell writes of its sound, through the real binary headless on the virtual clock:
// --tx into a WAV, FLAC or Ogg file by the name's extension or as raw samples on standard
// output, --record of what the card took in, and what a failed write says.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>

#include "platform/host/audio/file_sink.h"
#include "receive_support.h"
#include "support.h"

using namespace receive_support;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::run_script;
using testing_support::RunResult;
using testing_support::temp_dir;
using testing_support::write_file;

namespace {

// A short text on the Fast screen, long enough (about 9 s at 11025 Hz) to fill a pipe.
const char *transmit_script = "line 5\ntext cq de g4xyz k\nwait 8\nkey Esc\nline 7\n";
const char *menu_title = "M U L T I T O N E";

std::string settled_dir(const Settings &settings = Settings{}) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", settings.text());
    return dir;
}

std::string raw_bytes(const std::vector<std::int16_t> &samples) {
    std::string bytes;
    for (std::int16_t v : samples) {
        bytes += char(std::uint16_t(v) & 0xFF);
        bytes += char(std::uint16_t(v) >> 8);
    }
    return bytes;
}

// The files in dir and below it, other than DEFAULT.TXT.
std::vector<std::string> files_left(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() != "DEFAULT.TXT")
            names.push_back(e.path().string());
    return names;
}

// The transmission into a WAV file, with its trace: what every other output is held
// against.
struct Transmission {
    Sound sound;
    std::string trace;
};

const Transmission &transmission() {
    static const Transmission t = [] {
        std::string dir = settled_dir();
        RunResult run =
            run_script(dir, transmit_script, {"--tx", "tx.wav", "--trace", "trace.txt"});
        EXPECT_EQ(run.status, 0) << run.err;
        return Transmission{read_sound(dir + "/tx.wav"), read_file(dir + "/trace.txt")};
    }();
    return t;
}

const Sound &wav_transmission() {
    return transmission().sound;
}

// The seconds the card played, from the trace's playback-start and playback-stop.
double seconds_played(const std::string &trace) {
    std::istringstream in(trace);
    double seconds, started = -1, played = 0;
    std::string event;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        if (!(words >> seconds >> event)) continue;
        if (event == "playback-start") started = seconds;
        if (event == "playback-stop" && started >= 0) played += seconds - started;
    }
    return played;
}

// The WAV holds every sample the card played, as long as the card played.
TEST(TxOutput, WavHoldsTheTransmission) {
    const Sound &wav = wav_transmission();
    ASSERT_TRUE(wav.opened);
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(wav.rate, 11025);
    EXPECT_GT(wav.samples.size(), 5u * 11025);
    EXPECT_NEAR(double(wav.samples.size()), seconds_played(transmission().trace) * 11025, 1.0);
    int peak = 0;
    for (std::int16_t v : wav.samples)
        peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 1000);
}

struct Encoding {
    const char *name;
    std::string file;
    int format;
    // Vorbis: how many samples the length may differ by, and how far each sample and the
    // whole may be from the WAV's, as fractions of the transmission's peak.
    std::size_t length_slack = 0;
    double max_error = 0, rms_error = 0;
};

void PrintTo(const Encoding &e, std::ostream *os) {
    *os << e.name;
}

class TxEncoding : public testing::TestWithParam<Encoding> {};

// The same transmission by another name: FLAC decodes to the WAV's samples exactly. Ogg
// Vorbis at its highest quality keeps the length (libsndfile trims the last block to the
// samples written; a long block of 2048 is allowed) and stays within 1/40 of the peak at
// every sample and 1/300 of it in RMS (here about 1/350 and 1/2700): a shift by one sample
// alone would miss that by far.
TEST_P(TxEncoding, SameTransmission) {
    const Encoding &e = GetParam();
    const Sound &wav = wav_transmission();
    ASSERT_FALSE(wav.samples.empty());
    std::string dir = settled_dir();
    RunResult run = run_script(dir, transmit_script, {"--tx", e.file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Sound got = read_sound(dir + "/" + e.file);
    ASSERT_TRUE(got.opened) << sf_strerror(nullptr);
    EXPECT_EQ(got.format, e.format);
    EXPECT_EQ(got.rate, wav.rate);
    if (e.length_slack == 0) {
        EXPECT_EQ(got.samples, wav.samples);
        return;
    }
    std::size_t n = std::min(got.samples.size(), wav.samples.size());
    EXPECT_LE(std::max(got.samples.size(), wav.samples.size()) - n, e.length_slack);
    double peak = 0, worst = 0, sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double d = std::abs(double(got.samples[i]) - wav.samples[i]);
        peak = std::max(peak, std::abs(double(wav.samples[i])));
        worst = std::max(worst, d);
        sum += d * d;
    }
    EXPECT_LE(worst, e.max_error * peak);
    EXPECT_LE(std::sqrt(sum / double(n)), e.rms_error * peak);
}

INSTANTIATE_TEST_SUITE_P(
    Run, TxEncoding,
    testing::Values(Encoding{"flac", "tx.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                    Encoding{"flac_upper_case", "TX.FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                    Encoding{"wav_upper_case", "TX.WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                    Encoding{"ogg", "tx.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2048, 1.0 / 40,
                             1.0 / 300}),
    testing::PrintToStringParamName());

// The sink itself, in process: the file takes the first transfer's rate, and a later
// transfer at another rate is converted to it, whole (the converter drained at its stop).
TEST(FileSink, LaterTransfersAtAnotherRateAreConvertedToTheFirstOnes) {
    std::string dir = temp_dir();
    host::FileOutput output;
    output.path = dir + "/out.wav";
    output.date = [] { return std::string("2026-12-22T07:30:12Z"); };
    std::string error;
    auto sink = host::open_file_playback(output, error);
    ASSERT_NE(sink, nullptr) << error;
    std::vector<std::int16_t> first = tone(8000, 1.0, 1000, 8000);
    std::vector<std::int16_t> second = tone(16000, 1.0, 1500, 8000);
    sink->start(8000);
    sink->write(first.data(), first.size());
    sink->stop();
    sink->start(16000);
    for (std::size_t at = 0; at < second.size(); at += 1000) // in pieces, as blocks come
        sink->write(second.data() + at, std::min<std::size_t>(1000, second.size() - at));
    sink->stop();
    sink->start(8000);
    sink->write(first.data(), first.size());
    sink->finish();

    Sound s = read_sound(output.path);
    ASSERT_TRUE(s.opened);
    EXPECT_EQ(s.rate, 8000);
    EXPECT_EQ(s.date, "2026-12-22T07:30:12Z");
    ASSERT_NEAR(double(s.samples.size()), 3 * 8000.0, 2.0);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), s.samples.begin()));
    // The second second sounds its 1500 Hz at the file's rate, and nothing of 1000 Hz.
    double at_1500 = testing_support::goertzel(s.samples, 9000, 6000, 1500, 8000);
    double at_1000 = testing_support::goertzel(s.samples, 9000, 6000, 1000, 8000);
    EXPECT_GT(at_1500, 1000 * at_1000);
    std::size_t third = s.samples.size() - first.size();
    EXPECT_TRUE(std::equal(first.begin(), first.end(), s.samples.begin() + long(third)));
}

struct Refused {
    std::vector<std::string> options;
    std::string message; // the one line after "mthell: "
};

// Before anything is made: a name whose extension mthell does not write, a write that
// cannot even start; each with one line naming the option, status 2 and no file left (a
// recording opened before the refused --tx included).
TEST(OutputRefusals, AtStartWithOneLineAndNoFileLeft) {
    const std::string formats = "mthell writes .wav, .flac or .ogg files";
    const std::string also = " (or - for raw samples on standard output)";
    const std::vector<Refused> cases = {
        {{"--tx", "tx.mp3"}, "--tx tx.mp3: " + formats + also},
        {{"--tx", "tx"}, "--tx tx: " + formats + also},
        {{"--tx", "sub.d/tx"}, "--tx sub.d/tx: " + formats + also}, // the dot of a directory
        {{"--record", "rec.mp3"}, "--record rec.mp3: " + formats},
        {{"--record", "rec"}, "--record rec: " + formats},
        {{"--record", "rec.wav", "--tx", "tx.mp3"}, "--tx tx.mp3: " + formats + also},
        {{"--record", "no/such/dir/rec.wav"},
         "--record no/such/dir/rec.wav: cannot write it: No such file or directory"},
        {{"--tx", "no/such/dir/tx.ogg"},
         "--tx no/such/dir/tx.ogg: cannot write it: No such file or directory"},
        {{"--tx", "full.flac"}, "--tx full.flac: cannot write it: No space left on device"},
        {{"--record", "full.wav"}, "--record full.wav: cannot write it: No space left on device"},
    };
    for (const Refused &r : cases) {
        std::string dir = settled_dir();
        std::filesystem::create_directory(dir + "/sub.d");
        std::filesystem::create_symlink("/dev/full", dir + "/full.flac");
        std::filesystem::create_symlink("/dev/full", dir + "/full.wav");
        RunResult run = run_script(dir, "line 7\n", r.options);
        EXPECT_EQ(run.status, 2) << r.message;
        EXPECT_EQ(run.err, "mthell: " + r.message + "\n");
        EXPECT_EQ(run.out, "") << "the run started";
        EXPECT_EQ(files_left(dir), std::vector<std::string>{}) << r.message;
    }
}

// Every file in dir and below it, with its content (links as their targets' names).
std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
        if (e.is_symlink())
            files[e.path().string()] = "-> " + std::filesystem::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            files[e.path().string()] = read_file(e.path().string());
    }
    return files;
}

// An output that is another file of the run, by any name (a link, a hard link, another
// spelling, a file not yet made), or standard input or output as the file it is, or one of
// the terminal's own files: refused with one line and status 2, and no file is touched.
// (Standard output is opened with >> here, so that the shell empties nothing.)
TEST(OutputRefusals, AnOutputThatIsAnotherFileOfTheRunLeavesEveryFileAsItWas) {
    struct Case {
        std::string args, redirect, message;
    };
    const std::string kept = "; it is left as it is";
    const Case cases[] = {
        {"--rx in.wav --trace in.wav", "", "--trace in.wav is the file --rx reads" + kept},
        {"--rx in.wav --record hard.wav", "", "--record hard.wav is the file --rx reads" + kept},
        {"--trace sub/../keys.txt", "", "--trace sub/../keys.txt is the file --keys reads" + kept},
        {"--rx - --record in.wav", "<in.wav",
         "--record in.wav is the file --rx - reads on standard input" + kept},
        {"--rx - --rx-rate 5000 --trace in.wav", "<in.wav",
         "--trace in.wav is the file --rx - reads on standard input" + kept},
        {"--rx in.wav --tx -", ">>in.wav", "standard output (--tx -) is the file --rx reads"},
        {"--trace out.txt", ">>out.txt",
         "--trace out.txt is the file of standard output (the console copy)"},
        {"--record new.wav --trace ./new.wav", "",
         "--record and --trace name the same file ./new.wav"},
        {"--trace DEFAULT.TXT", "",
         "--trace DEFAULT.TXT is the terminal's settings file DEFAULT.TXT" + kept},
        {"--transcript to-new", "",
         "--transcript to-new is the terminal's new settings file DEFAULT.NEW" + kept},
        {"--record sub/FS3.PIX", "",
         "--record sub/FS3.PIX is the terminal's saved picture FS3.PIX" + kept},
        {"--trace FS7.PIX", "", "--trace FS7.PIX is the terminal's saved picture FS7.PIX" + kept},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        std::string dir = settled_dir();
        write_wav(dir + "/in.wav", 5000, tone(5000, 1, 1000, 8000));
        write_file(dir + "/keys.txt", "line 7\n");
        write_file(dir + "/out.txt", "kept\n");
        write_file(dir + "/FS3.PIX", std::string(153600, '\1'));
        std::filesystem::create_directory(dir + "/sub");
        std::filesystem::create_hard_link(dir + "/in.wav", dir + "/hard.wav");
        std::filesystem::create_symlink("../FS3.PIX", dir + "/sub/FS3.PIX");
        std::filesystem::create_symlink("DEFAULT.NEW", dir + "/to-new"); // not made yet
        auto before = snapshot(dir);
        int status = 0;
        std::string out = run_command("cd " + dir + " && " + MTHELL_BINARY +
                                          " --display headless --clock virtual --keys keys.txt " +
                                          c.args + " " + c.redirect + " 2>err.txt; echo $?",
                                      {}, status);
        std::string err = read_file(dir + "/err.txt");
        std::filesystem::remove(dir + "/err.txt");
        EXPECT_EQ(out, "2\n") << err;
        EXPECT_EQ(err, "mthell: " + c.message + " (see mthell --help)\n");
        EXPECT_TRUE(snapshot(dir) == before) << "a file was touched";
    }
    // A device is no file to overwrite: the trace and the console may share /dev/null.
    std::string dir = settled_dir();
    int status = 0;
    std::string out = run_command("cd " + dir + " && echo 'line 7' | " + MTHELL_BINARY +
                                      " --display headless --clock virtual --keys - --trace "
                                      "/dev/null >/dev/null; echo $?",
                                  {}, status);
    EXPECT_EQ(out, "0\n");
}

// A run that plays and records nothing still leaves each file whole and empty.
TEST(OutputFiles, NothingPlayedOrCapturedLeavesWholeEmptyFiles) {
    for (const char *format : {"flac", "ogg"}) {
        std::string dir = settled_dir();
        std::string tx = std::string("tx.") + format, rec = std::string("rec.") + format;
        RunResult run = run_script(dir, "line 7\n", {"--tx", tx, "--record", rec});
        ASSERT_EQ(run.status, 0) << run.err;
        for (const std::string &name : {tx, rec}) {
            Sound s = read_sound(dir + "/" + name);
            EXPECT_TRUE(s.opened) << name << ": " << sf_strerror(nullptr);
            EXPECT_EQ(s.samples.size(), 0u) << name;
        }
    }
}

// A disk that fills during the run (here a file size limit): one warning, the run goes on
// to its end with status 4, and a WAV file keeps, whole, every sample written before.
TEST(OutputFiles, AWriteThatFailsDuringTheRunWarnsOnce) {
    const Sound &wav = wav_transmission();
    ASSERT_FALSE(wav.samples.empty());
    for (const char *name : {"tx.wav", "tx.flac", "tx.ogg"}) {
        std::string dir = settled_dir();
        write_file(dir + "/keys.txt", transmit_script);
        // 24 blocks of 512 bytes: past the headers and one whole write of samples, and
        // well inside each file (Vorbis keeps the 9 s in about 18 KB). Past the limit a
        // write fails with EFBIG, and is cut back to where it began.
        int status = 0;
        std::string out =
            run_command("cd " + dir + " && ulimit -f 24 && trap '' XFSZ && " + MTHELL_BINARY +
                            " --display headless --clock virtual --keys keys.txt --tx " + name +
                            " >console.txt 2>err.txt; echo $?",
                        {}, status);
        EXPECT_EQ(out, "4\n") << name << ": " << read_file(dir + "/err.txt");
        EXPECT_EQ(read_file(dir + "/err.txt"), "mthell: --tx " + std::string(name) +
                                                   ": cannot write it: File too large; the "
                                                   "rest is not written\n");
        EXPECT_NE(read_file(dir + "/console.txt").find("Enter n <ret> :7"), std::string::npos)
            << "the run did not go on to its end";
        if (std::string(name) != "tx.wav") continue;
        Sound s = read_sound(dir + "/" + name);
        ASSERT_TRUE(s.opened);
        ASSERT_GT(s.samples.size(), 500u);
        ASSERT_LT(s.samples.size(), wav.samples.size());
        EXPECT_TRUE(std::equal(s.samples.begin(), s.samples.end(), wav.samples.begin()));
    }
}

TEST(TxStdout, RawSamplesOnStandardOutputAndTheConsoleOnStandardError) {
    const Sound &wav = wav_transmission();
    ASSERT_FALSE(wav.samples.empty());
    RunResult run = run_script(settled_dir(), transmit_script, {"--tx", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == raw_bytes(wav.samples))
        << run.out.size() << " bytes for " << wav.samples.size() << " samples";
    EXPECT_NE(run.err.find(menu_title), std::string::npos) << run.err;
}

// A reader that takes the first 4 KB and goes: the card's output is dropped with one
// warning, and the run goes on to its end (about 190 KB cannot all fit in the pipe, so a
// write meets the closed end), with status 4 for the output it could not complete.
TEST(TxStdout, AReaderThatGoesAwayCostsOneWarning) {
    const Sound &wav = wav_transmission();
    ASSERT_FALSE(wav.samples.empty());
    std::string dir = settled_dir();
    write_file(dir + "/keys.txt", transmit_script);
    int status = 0;
    // SIGPIPE as a shell gives it, whatever this test process does with it.
    run_command("cd " + dir + " && (env --default-signal=PIPE " + MTHELL_BINARY +
                    " --display headless --clock virtual --keys keys.txt --tx - 2>err.txt;"
                    " echo $? >status.txt) | head -c 4096 >head.raw",
                {}, status);
    ASSERT_EQ(status, 0);
    std::string err = read_file(dir + "/err.txt");
    EXPECT_EQ(read_file(dir + "/status.txt"), "4\n") << err;
    EXPECT_EQ(read_file(dir + "/head.raw"), raw_bytes(wav.samples).substr(0, 4096));
    const std::string warning =
        "mthell: standard output was closed: the card's output is dropped\n";
    std::size_t at = err.find(warning);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find("mthell:", at + 1), std::string::npos) << "more than one warning: " << err;
    EXPECT_NE(err.find("Enter n <ret> :7"), std::string::npos) << "the run stopped: " << err;
}

// ---- --record

// A signal no shift or gap can pass for: tones that step every half second, over noise.
std::vector<std::int16_t> rx_signal(int rate, double seconds) {
    std::vector<std::int16_t> s(std::size_t(rate * seconds));
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < s.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        double t = double(i) / rate, hz = 300 + 200 * std::floor(t * 2);
        s[i] = std::int16_t(std::lround(3000 * std::sin(2 * M_PI * hz * t)) +
                            long(noise >> 16) % 600 - 300);
    }
    return s;
}

// 1970-01-01 plus seconds, as the date field holds it.
std::string iso_date(long seconds) {
    std::time_t t = seconds;
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The machine time of the trace's first capture-start, in seconds; -1 when there is none.
double first_capture_start(const std::string &trace, int &starts) {
    std::istringstream in(trace);
    double first = -1, seconds;
    std::string event;
    starts = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        if (words >> seconds >> event && event == "capture-start") {
            if (starts++ == 0) first = seconds;
        }
    }
    return first;
}

struct RecordCase {
    const char *name;
    std::string file;
    int format;
};

void PrintTo(const RecordCase &r, std::ostream *os) {
    *os << r.name;
}

class Record : public testing::TestWithParam<RecordCase> {};

// The scope, with the input level lowered and the card's AGC turned on, then the waterfall
// to the input's end: the file holds the input sample for sample over both transfers, then
// the silence captured after its end, and its date is the first capture's on the virtual
// clock (which starts at --start-time on 1970-01-01).
TEST_P(Record, HoldsWhatTheConverterTookInFromTheFirstCapture) {
    const RecordCase &r = GetParam();
    std::string dir = settled_dir();
    std::vector<std::int16_t> input = rx_signal(5000, 4);
    ASSERT_TRUE(write_wav(dir + "/rx.wav", 5000, input));
    std::filesystem::create_directory(dir + "/shots");
    RunResult run = run_script(
        dir,
        "wait 2.5\n"
        "line 1\n"
        "wait graphics\n"
        "key Left Left F3\n"
        "wait 1\n"
        "snap shots/scope\n"
        "key Esc\n"
        "wait text\n"
        "line 2\n"
        "wait rx-end\n"
        "key Esc\n"
        "wait text\n"
        "line 7\n",
        {"--rx", "rx.wav", "--record", r.file, "--start-time", "07:30:12", "--trace", "trace.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The level and the AGC were changed in the card while it recorded.
    Screen scope = read_png_white(dir + "/shots/scope.png");
    ASSERT_FALSE(scope.empty());
    EXPECT_EQ(line_at(scope, 40, 380, "AGC is ON"), "AGC is ON ");

    Sound rec = read_sound(dir + "/" + r.file);
    ASSERT_TRUE(rec.opened) << sf_strerror(nullptr);
    EXPECT_EQ(rec.format, r.format);
    EXPECT_EQ(rec.rate, 5000);
    ASSERT_GE(rec.samples.size(), input.size());
    EXPECT_TRUE(std::equal(input.begin(), input.end(), rec.samples.begin()));
    EXPECT_TRUE(std::all_of(rec.samples.begin() + long(input.size()), rec.samples.end(),
                            [](std::int16_t v) { return v == 0; }));

    int starts = 0;
    double first = first_capture_start(read_file(dir + "/trace.txt"), starts);
    EXPECT_EQ(starts, 2);
    ASSERT_GT(first, 1.0);
    EXPECT_EQ(rec.date, iso_date(7 * 3600 + 30 * 60 + 12 + long(std::floor(first))));
}

INSTANTIATE_TEST_SUITE_P(
    Run, Record,
    testing::Values(RecordCase{"wav", "rec.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                    RecordCase{"flac", "rec.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}),
    testing::PrintToStringParamName());

// A 48000 Hz input recorded as the card took it in (converted to 5000 Hz), then fed back:
// the same screens and keys paint the same waterfall, FS0.PIX byte for byte.
TEST(Record, FedBackPaintsTheSameWaterfall) {
    Settings operator_settings = reading_settings();
    const char *script = "line 2\nwait graphics\nwait 3\nkey F10\nkey Esc\nwait text\nline 7\n";

    std::string first = settled_dir(operator_settings);
    ASSERT_TRUE(write_wav(first + "/rx.wav", 48000, rx_signal(48000, 4)));
    RunResult recorded = run_script(first, script, {"--rx", "rx.wav", "--record", "rec.wav"});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    Sound rec = read_sound(first + "/rec.wav");
    EXPECT_EQ(rec.rate, 5000);
    ASSERT_GT(rec.samples.size(), 3u * 5000);

    std::string again = settled_dir(operator_settings);
    std::filesystem::copy_file(first + "/rec.wav", again + "/rec.wav");
    RunResult replayed = run_script(again, script, {"--rx", "rec.wav"});
    ASSERT_EQ(replayed.status, 0) << replayed.err;

    std::string pix = read_file(first + "/FS0.PIX");
    Screen pic = unpack_pix(pix);
    ASSERT_FALSE(pic.empty());
    int inked = 0; // the band painted with more than the background
    for (int y = 0; y < mthell_reading::band_rows; ++y)
        for (int x = 0; x < mthell_reading::band_columns; ++x)
            inked += at(pic, x, y) >= 2;
    EXPECT_GT(inked, 200);
    EXPECT_TRUE(read_file(again + "/FS0.PIX") == pix) << "the waterfalls differ";
}

// The names of the files in dir whose names start with prefix.
std::vector<std::string> names_starting(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            names.push_back(e.path().filename().string());
    return names;
}

// A recording replayed on the virtual clock starts at the date its --record wrote: the
// transcript and the saved picture's PNG carry the recorded date and time, in any time zone,
// as when it was received. --start-time given still wins; a file without the field starts
// as any run does, at 1970-01-01.
TEST(Record, ReplayedStartsAtTheRecordingsDate) {
    const std::string script = "line 2\nwait graphics\nwait 30\nkey F10\nkey Esc\nwait text\n"
                               "line 7\n";
    std::string first = settled_dir();
    RunResult recorded = run_script(first, script,
                                    {"--rx", "demo", "--record", "rec.wav", "--transcript", "t.txt",
                                     "--start-time", "2026-12-22T07:30:00", "--utc"});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    ASSERT_EQ(read_sound(first + "/rec.wav").date, "2026-12-22T07:30:00Z");
    const std::string heard = read_file(first + "/t.txt");
    ASSERT_EQ(heard.rfind("2026-12-22T07:30:00Z fast ", 0), 0u) << heard;
    ASSERT_EQ(names_starting(first, "FS0-"), std::vector<std::string>{"FS0-20261222T073030Z.png"});
    ASSERT_TRUE(write_wav(first + "/undated.wav", 5000, rx_signal(5000, 2)));

    struct Case {
        const char *name;
        std::string rx;
        std::vector<std::string> args, env;
        std::string transcript_start, png;
    };
    const Case cases[] = {
        {"utc", "rec.wav", {"--utc"}, {}, "2026-12-22T07:30:00Z", "FS0-20261222T073030Z.png"},
        {"local_time",
         "rec.wav",
         {},
         {"TZ=America/New_York"},
         "2026-12-22T07:30:00Z",
         "FS0-20261222T073030Z.png"},
        {"start_time_given",
         "rec.wav",
         {"--start-time", "10:00:00", "--utc"},
         {},
         "1970-01-01T10:00:00Z",
         "FS0-19700101T100030Z.png"},
        {"no_date_field", "undated.wav", {"--utc"}, {}, "", "FS0-19700101T000030Z.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = settled_dir();
        std::filesystem::copy_file(first + "/" + c.rx, dir + "/" + c.rx);
        write_file(dir + "/keys.txt", script);
        std::vector<std::string> args = {"--display",    "headless", "--clock", "virtual",
                                         "--keys",       "keys.txt", "--rx",    c.rx,
                                         "--transcript", "t.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        testing_support::Child child = testing_support::spawn_mthell(args, dir, c.env);
        int status = testing_support::wait_child(child, 60);
        if (status < 0) testing_support::stop_child(child);
        ASSERT_EQ(status, 0) << read_file(dir + "/err.txt");
        std::string transcript = read_file(dir + "/t.txt");
        if (c.transcript_start == "2026-12-22T07:30:00Z") {
            EXPECT_EQ(transcript, heard); // every line at the time it was received
        } else if (!c.transcript_start.empty()) {
            EXPECT_EQ(transcript.rfind(c.transcript_start + " fast ", 0), 0u) << transcript;
        }
        EXPECT_EQ(names_starting(dir, "FS0-"), std::vector<std::string>{c.png});
    }
}

} // namespace
