// The station's PNG pictures, through the real binary headless on the virtual clock: the
// PNG beside every saved picture with its text chunks and UTC name, --export of saved
// pictures, and the periodic grabs of the waterfall with latest.png.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <png.h>
#include <sys/stat.h>

#include "platform/host/pictures/grabber.h"
#include "platform/host/pictures/picture_texts.h"
#include "receive_support.h"
#include "support.h"

using namespace receive_support;
using testing_support::file_exists;
using testing_support::read_file;
using testing_support::run_mthell;
using testing_support::run_script;
using testing_support::RunResult;
using testing_support::temp_dir;
using testing_support::write_file;

namespace fs = std::filesystem;

namespace {

// A PNG as libpng reads it back: one index a pixel, the palette, the text chunks.
struct IndexedPng {
    bool ok = false;
    int width = 0, height = 0, bit_depth = 0, colour_type = 0;
    std::vector<std::uint8_t> indices;
    std::vector<std::array<int, 3>> palette;
    std::map<std::string, std::string> texts;
};

// libpng's errors jump back to its setjmp: this frame owns nothing that needs destroying.
bool decode_png(std::FILE *f, png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_read_png(png, info, PNG_TRANSFORM_PACKING, nullptr);
    return true;
}

IndexedPng read_indexed_png(const std::string &path) {
    IndexedPng out;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (!decode_png(f, png, info)) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return out;
    }
    out.width = int(png_get_image_width(png, info));
    out.height = int(png_get_image_height(png, info));
    // As the file has it (the unpacking transform reports 8 bits once applied).
    out.bit_depth = std::uint8_t(read_file(path).at(24));
    out.colour_type = png_get_color_type(png, info);
    png_bytepp rows = png_get_rows(png, info);
    if (out.colour_type == PNG_COLOR_TYPE_PALETTE)
        for (int y = 0; y < out.height; ++y)
            out.indices.insert(out.indices.end(), rows[y], rows[y] + out.width);
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colours, &count))
        for (int i = 0; i < count; ++i)
            out.palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
    png_textp texts = nullptr;
    int text_count = png_get_text(png, info, &texts, nullptr);
    for (int i = 0; i < text_count; ++i)
        out.texts[texts[i].key] = std::string(texts[i].text, texts[i].text_length);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    out.ok = true;
    return out;
}

// The files in dir whose names begin with prefix, sorted.
std::vector<std::string> files_named(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> names;
    if (!fs::is_directory(dir)) return names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The colours the screen shows, 8-bit: the colour palette through the DAC's standard
// colours, and the greys 4i+3.
std::vector<std::array<int, 3>> expected_palette(bool grey) {
    static const int codes[16] = {0x00, 0x08, 0x01, 0x09, 0x19, 0x05, 0x0C, 0x04,
                                  0x24, 0x34, 0x26, 0x1A, 0x16, 0x3E, 0x37, 0x3F};
    std::vector<std::array<int, 3>> colours;
    auto level8 = [](int v) { return v * 255 / 63; };
    for (int i = 0; i < 16; ++i) {
        if (grey) {
            int v = level8(4 * i + 3);
            colours.push_back({v, v, v});
            continue;
        }
        int c = codes[i];
        auto channel = [&](int high, int low) {
            return level8(((c >> high) & 1) * 42 + ((c >> low) & 1) * 21);
        };
        colours.push_back({channel(2, 5), channel(1, 4), channel(0, 3)});
    }
    return colours;
}

// The waterfall on a tone for a few seconds, then F10, then the menu's exit: the picture
// directory is dir/pics.
struct SavedRun {
    RunResult run;
    std::string dir;
    std::vector<std::string> pngs; // in dir/pics
};

SavedRun save_one(const Settings &settings, const std::vector<std::string> &extra = {}) {
    SavedRun s;
    s.dir = temp_dir();
    write_file(s.dir + "/DEFAULT.TXT", settings.text());
    write_wav(s.dir + "/rx.wav", 5000, tone(5000, 20, 1000, 8000));
    std::vector<std::string> args{"--rx", "rx.wav", "--png-dir", "pics"};
    args.insert(args.end(), extra.begin(), extra.end());
    s.run =
        run_script(s.dir, "line 2\nwait 4\nkey F10\nwait 1\nkey Esc\nwait text\nline 7\n", args);
    s.pngs = files_named(s.dir + "/pics", "FS0-");
    return s;
}

TEST(SavedPicturePng, HoldsThePixelsOfTheSavedPictureAndTheStationsTexts) {
    for (bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        Settings settings = reading_settings();
        settings.grey = grey ? -1 : 0;
        settings.callsign = "W1ABC";
        SavedRun s = save_one(settings, {"--start-time", "2026-12-22T07:30:00", "--utc"});
        ASSERT_EQ(s.run.status, 0) << s.run.err;
        ASSERT_EQ(s.pngs.size(), 1u);
        Screen saved = unpack_pix(read_file(s.dir + "/FS0.PIX"));
        ASSERT_FALSE(saved.empty());
        IndexedPng png = read_indexed_png(s.dir + "/pics/" + s.pngs[0]);
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.width, 640);
        EXPECT_EQ(png.height, 480);
        EXPECT_EQ(png.bit_depth, 4);
        EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE);
        EXPECT_TRUE(png.indices == saved) << "the PNG's pixels differ from FS0.PIX";
        EXPECT_EQ(png.palette, expected_palette(grey));

        // Named by the UTC time of the save, which the Creation Time chunk gives in full.
        const std::string &name = s.pngs[0];
        ASSERT_EQ(name.size(), std::string("FS0-20261222T073004Z.png").size()) << name;
        std::string stamp = name.substr(4, 16);
        EXPECT_EQ(stamp.substr(0, 13), "20261222T0730") << name;
        std::string iso = stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) +
                          "T" + stamp.substr(9, 2) + ":" + stamp.substr(11, 2) + ":" +
                          stamp.substr(13, 2) + "Z";
        EXPECT_EQ(png.texts["Creation Time"], iso);
        EXPECT_EQ(png.texts["Title"], "mthell picture FS0");
        EXPECT_EQ(png.texts["Author"], "W1ABC");
        EXPECT_EQ(png.texts["Software"].rfind("mthell ", 0), 0u);
        EXPECT_EQ(png.texts["Source"], "rx.wav");
        const std::string &comment = png.texts["Comment"];
        for (const char *line :
             {"FFT length: 512\n", "window: Hanning\n", "overlap: 50% (half fresh)\n",
              "law: logarithmic\n", "slope: 2.80\n", "background: 3.00\n",
              "range: 0-2500 Hz (bins 1 to 256)\n", "scan: bottom to top"})
            EXPECT_NE(comment.find(line), std::string::npos) << line << " not in\n" << comment;
    }
}

// The picture's Author and the events' call are the station's call sign as the terminal
// reads DEFAULT.TXT: from a file with a word for every field, in upper case, nine
// characters at most; a short file, which the terminal reads as scanf does, names none.
TEST(SavedPicturePng, CallSignComesOnlyFromAWholeSettingsFile) {
    const std::string head = "1\n2\n1\n0\n512\n2.800000\n3.000000\n0.000100\n0.000000\n";
    struct Case {
        const char *name;
        std::string text;
        const char *call;
        bool comment;
    } cases[] = {
        {"whole", head + "1\nW1ABC\n2\n0\n", "W1ABC", true},
        {"lower case and long", head + "1\ng4abc-1xyz\n2\n0\n", "G4ABC-1XY", true},
        {"line 10 missing", head + "G4ABC\n2\n0\n", "", false},
        {"words past the last field", head + "1\nW1ABC\n2\n0\nmore\n", "W1ABC", true},
    };
    for (const Case &c : cases) {
        std::string call = "stale";
        std::string comment = host::settings_comment(c.text, 5000, call);
        EXPECT_EQ(call, c.call) << c.name;
        EXPECT_EQ(!comment.empty(), c.comment) << c.name << ": " << comment;
    }
}

// A station with a dial ends the picture's comment with it, after the settings; one
// without says nothing of a dial. (The rig's own dial: rig_test.)
TEST(SavedPicturePng, CommentEndsWithTheDial) {
    struct Case {
        std::vector<std::string> args;
        const char *tail;
    } cases[] = {
        {{"--dial", "14079000"}, "scan: bottom to top\ndial: 14079000 Hz USB"},
        {{"--dial", "3580000:lsb"}, "scan: bottom to top\ndial: 3580000 Hz LSB"},
        {{}, "scan: bottom to top"},
    };
    for (const Case &c : cases) {
        SavedRun s = save_one(reading_settings(), c.args);
        ASSERT_EQ(s.run.status, 0) << s.run.err;
        ASSERT_EQ(s.pngs.size(), 1u);
        IndexedPng png = read_indexed_png(s.dir + "/pics/" + s.pngs[0]);
        const std::string &comment = png.texts["Comment"];
        std::string tail = c.tail;
        ASSERT_GE(comment.size(), tail.size()) << comment;
        EXPECT_EQ(comment.substr(comment.size() - tail.size()), tail) << comment;
    }
}

// The name is UTC on the run's clock: the virtual clock's start is local time unless --utc.
TEST(SavedPicturePng, NameFollowsTheStartTimeAndUtc) {
    struct Case {
        const char *tz;
        std::vector<std::string> args;
        const char *stamp; // to the ten seconds
    } cases[] = {
        {"EST5", {"--start-time", "2026-12-22T07:30:00", "--utc"}, "20261222T07300"},
        {"EST5", {"--start-time", "2026-12-22T07:30:00"}, "20261222T12300"},
        {"UTC0", {"--start-time", "2026-12-31T23:59:58", "--utc"}, "20270101T00000"},
        {"UTC0", {"--start-time", "10:00:00"}, "19700101T10000"},
        {"UTC0", {}, "19700101T00000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stamp);
        setenv("TZ", c.tz, 1);
        SavedRun s = save_one(Settings{}, c.args);
        unsetenv("TZ");
        ASSERT_EQ(s.run.status, 0) << s.run.err;
        ASSERT_EQ(s.pngs.size(), 1u);
        EXPECT_EQ(s.pngs[0].substr(4, 14), c.stamp) << s.pngs[0];
    }
}

TEST(SavedPicturePng, RunsOnTheVirtualClockAreByteIdentical) {
    SavedRun a = save_one(reading_settings(), {"--start-time", "2026-12-22T07:30:00", "--utc"});
    SavedRun b = save_one(reading_settings(), {"--start-time", "2026-12-22T07:30:00", "--utc"});
    ASSERT_EQ(a.pngs.size(), 1u);
    ASSERT_EQ(a.pngs, b.pngs);
    // Source names the same file in both.
    EXPECT_EQ(read_file(a.dir + "/pics/" + a.pngs[0]), read_file(b.dir + "/pics/" + b.pngs[0]));
}

TEST(Export, SavedPictureEqualsItsOwnPngInBothPalettes) {
    for (bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        Settings settings = reading_settings();
        settings.grey = grey ? -1 : 0;
        SavedRun s = save_one(settings);
        ASSERT_EQ(s.pngs.size(), 1u) << s.run.err;
        std::vector<std::string> args{"--export", "FS0.PIX", "--png-dir", "out"};
        if (grey) args.push_back("--grey");
        RunResult e = run_mthell(args, s.dir);
        ASSERT_EQ(e.status, 0) << e.err;
        EXPECT_EQ(e.err, "");
        IndexedPng exported = read_indexed_png(s.dir + "/out/FS0.png");
        IndexedPng saved = read_indexed_png(s.dir + "/pics/" + s.pngs[0]);
        ASSERT_TRUE(exported.ok && saved.ok);
        EXPECT_TRUE(exported.indices == saved.indices);
        EXPECT_EQ(exported.palette, saved.palette);
        EXPECT_EQ(exported.texts["Title"], "mthell picture FS0");
    }
}

TEST(Export, EveryReadablePictureIsWrittenAndTheRestAreSaid) {
    std::string dir = temp_dir();
    std::string full(153600, '\x12');
    write_file(dir + "/good.PIX", full);
    write_file(dir + "/long.PIX", full + "x");
    write_file(dir + "/short.PIX", std::string(1000, '\x12'));
    fs::create_directory(dir + "/sub");
    write_file(dir + "/sub/good.PIX", full);
    ASSERT_EQ(mkfifo((dir + "/fifo.PIX").c_str(), 0644), 0); // would wait for a writer
    RunResult e = run_mthell({"--export", "good.PIX", "missing.PIX", "long.PIX", "short.PIX",
                              "sub/good.PIX", "fifo.PIX"},
                             dir);
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.err.find("cannot read fifo.PIX: it is not a regular file"), std::string::npos)
        << e.err;
    // One line for each file that is not written, and one warning for the short one.
    EXPECT_NE(e.err.find("cannot read missing.PIX"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("long.PIX is not a saved picture"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("warning: short.PIX is short (1000 of 153600 bytes)"), std::string::npos)
        << e.err;
    EXPECT_NE(e.err.find("sub/good.PIX is not exported"), std::string::npos) << e.err;
    EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 5) << e.err;
    EXPECT_FALSE(file_exists(dir + "/long.png"));
    EXPECT_FALSE(file_exists(dir + "/missing.png"));

    IndexedPng good = read_indexed_png(dir + "/good.png");
    ASSERT_TRUE(good.ok);
    EXPECT_EQ(good.indices[0], 1);
    EXPECT_EQ(good.indices[1], 2);
    EXPECT_EQ(good.indices[639 * 480 + 479], 2);
    // The short picture as the replay shows it: white past the file's last byte.
    IndexedPng part = read_indexed_png(dir + "/short.png");
    ASSERT_TRUE(part.ok);
    EXPECT_EQ(part.indices[1999], 2);
    EXPECT_EQ(part.indices[2000], 15);
    EXPECT_EQ(part.indices.back(), 15);
}

TEST(Grabs, EveryMinuteOfTheWaterfallAndNotOutsideIt) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", reading_settings().text());
    write_wav(dir + "/rx.wav", 5000, tone(5000, 400, 1000, 8000));
    // 70 s on the scope (its minute passes without a grab), then the waterfall to 5:05.
    RunResult r =
        run_script(dir,
                   "line 1\nwait 70\nkey Esc\nwait text\nline 2\nwait 230\nkey Esc\n"
                   "wait text\nline 7\n",
                   {"--rx", "rx.wav", "--grab", "1", "--png-dir", "grabs", "--trace", "trace.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> grabs = files_named(dir + "/grabs", "grab-");
    EXPECT_EQ(grabs,
              (std::vector<std::string>{"grab-19700101T0002Z.png", "grab-19700101T0003Z.png",
                                        "grab-19700101T0004Z.png", "grab-19700101T0005Z.png"}));
    EXPECT_EQ(files_named(dir + "/grabs", "."), std::vector<std::string>{}); // no temporary left
    ASSERT_FALSE(grabs.empty());
    EXPECT_EQ(read_file(dir + "/grabs/latest.png"), read_file(dir + "/grabs/" + grabs.back()));
    IndexedPng g = read_indexed_png(dir + "/grabs/grab-19700101T0003Z.png");
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.texts["Title"], "mthell waterfall 1970-01-01T00:03:00Z");
    EXPECT_EQ(g.texts["Creation Time"], "1970-01-01T00:03:00Z");
    EXPECT_EQ(g.palette, expected_palette(false));
    // The screen as the waterfall shows it: its band carries the tone, its panel is there.
    Screen shown(g.indices.begin(), g.indices.end());
    EXPECT_EQ(text_at(shown, 0, 450, 17), "Press ESC to exit");
}

// latest.png that cannot be replaced (a directory stands in its place): the message and the
// trace name latest.png, not the grab, which is written; the run ends with status 4.
TEST(Grabs, ALatestPngNotWrittenIsNamedAndTheGrabIsKept) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", reading_settings().text());
    write_wav(dir + "/rx.wav", 5000, tone(5000, 100, 1000, 8000));
    fs::create_directories(dir + "/grabs/latest.png/in-the-way");
    RunResult r =
        run_script(dir, "line 2\nwait 70\nkey Esc\nwait text\nline 7\n",
                   {"--rx", "rx.wav", "--grab", "1", "--png-dir", "grabs", "--trace", "trace.txt"});
    EXPECT_EQ(r.status, 4) << r.err;
    std::string latest = fs::canonical(dir).string() + "/grabs/latest.png";
    EXPECT_EQ(r.err, "mthell: cannot write the picture " + latest + ": Is a directory\n");
    EXPECT_NE(read_file(dir + "/trace.txt").find(" png-failed " + latest + " "), std::string::npos);
    EXPECT_TRUE(read_indexed_png(dir + "/grabs/grab-19700101T0001Z.png").ok);
    EXPECT_EQ(files_named(dir + "/grabs", "."), std::vector<std::string>{}); // no temporary left
}

// A picture directory that cannot be written is refused at start, before anything runs,
// for a run of the terminal and for --export alike.
TEST(PictureDirectory, OneThatCannotBeWrittenIsRefusedAtStart) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", Settings{}.text());
    write_file(dir + "/FS0.PIX", std::string(153600, '\0'));
    const std::vector<std::vector<std::string>> runs = {
        {"--display", "headless", "--clock", "virtual", "--keys", "-", "--png-dir", "/proc"},
        {"--export", "FS0.PIX", "--png-dir", "/proc"},
    };
    for (const auto &args : runs) {
        RunResult r = run_mthell(args, dir, "line 7\n");
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err.rfind("mthell: cannot use --png-dir /proc: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(Grabs, TimesAreWholeMultiplesOfTheMinutesSinceEachMidnight) {
    constexpr std::int64_t day = 86400;
    struct Case {
        std::int64_t t;
        int minutes;
        std::int64_t next;
    } cases[] = {
        {0, 10, 0},
        {1, 10, 600},
        {599, 10, 600},
        {600, 10, 600},
        {day - 1, 60, day},
        {day - 4 * 60, 7, day}, // 23:56: the next multiple of 7 min would pass midnight
        {day - 6 * 60, 7, day - 5 * 60},
        {20 * 365 * day + 3599, 60, 20 * 365 * day + 3600},
    };
    for (const Case &c : cases)
        EXPECT_EQ(host::next_grab_time(c.t, c.minutes), c.next) << c.t << " every " << c.minutes;
}

} // namespace
