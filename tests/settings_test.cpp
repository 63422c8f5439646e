// DEFAULT.TXT: what the reader makes of the texts a user may leave there, and what the
// writer leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/conio.h"
#include "shell/settings.h"
#include "support.h"

using namespace testing_support;

namespace {

struct Values {
    int decim, windowtype, lg, grey, nsamples;
    float logslope, logbg, slope, bg;
    int botty;
    std::string callsign;
    int arrayfac, dispupdown;
};

const Values builtin = {1, 1, 0, 0, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "X", 1, 0};

void set_memory(const Values &v) {
    decim = v.decim, windowtype = v.windowtype, lg = v.lg, grey = v.grey, nsamples = v.nsamples;
    logslope = v.logslope, logbg = v.logbg, slope = v.slope, bg = v.bg, botty = v.botty;
    std::strcpy(callsign, v.callsign.c_str());
    arrayfac = v.arrayfac, dispupdown = v.dispupdown;
}

Values memory() {
    return {decim, windowtype, lg, grey, nsamples, logslope, logbg, slope, bg, botty,
            callsign, arrayfac, dispupdown};
}

void expect_values(const Values &got, const Values &want) {
    EXPECT_EQ(got.decim, want.decim);
    EXPECT_EQ(got.windowtype, want.windowtype);
    EXPECT_EQ(got.lg, want.lg);
    EXPECT_EQ(got.grey, want.grey);
    EXPECT_EQ(got.nsamples, want.nsamples);
    EXPECT_FLOAT_EQ(got.logslope, want.logslope);
    EXPECT_FLOAT_EQ(got.logbg, want.logbg);
    EXPECT_FLOAT_EQ(got.slope, want.slope);
    EXPECT_FLOAT_EQ(got.bg, want.bg);
    EXPECT_EQ(got.botty, want.botty);
    EXPECT_EQ(got.callsign, want.callsign);
    EXPECT_EQ(got.arrayfac, want.arrayfac);
    EXPECT_EQ(got.dispupdown, want.dispupdown);
}

class InTempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        fresh_machine();
        ASSERT_EQ(chdir(temp_dir().c_str()), 0);
        set_memory(builtin);
    }
};

// Memory before every read: distinct from the built-in values, so what was kept shows.
const Values before = {2, 2, 1, -1, 256, 3.5f, 7.5f, 0.0002f, 1.5f, 2, "OLD", 2, 1};

struct FileCase {
    const char *name;
    std::string text;
    Values want;
};

void PrintTo(const FileCase &c, std::ostream *os) { *os << c.name; }

class SettingsReader : public InTempDir, public ::testing::WithParamInterface<FileCase> {};

TEST_P(SettingsReader, ReadsItemByItem) {
    write_file("DEFAULT.TXT", GetParam().text);
    set_memory(before);
    getdefaults();
    expect_values(memory(), GetParam().want);
}

const std::string builtin_text =
    "1\n1\n0\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\nX\n1\n0\n";

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsReader,
    ::testing::Values(
        FileCase{"builtin_lf", builtin_text, builtin},
        FileCase{"builtin_crlf",
                 "1\r\n1\r\n0\r\n0\r\n512\r\n2.800000\r\n6.000000\r\n0.000100\r\n0.000000\r\n1\r\n"
                 "X\r\n1\r\n0\r\n",
                 builtin},
        FileCase{"one_line_of_blanks", "1 1 0 0 512 2.8 6 0.0001 0 1 X 1 0", builtin},
        FileCase{"first_five_only", "4\n3\n1\n1\n1024\n",
                 {4, 3, 1, 1, 1024, 3.5f, 7.5f, 0.0002f, 1.5f, 2, "OLD", 2, 1}},
        FileCase{"empty", "", before},
        FileCase{"octal_and_hex", "010\n0x3\n0\n0\n0x400\n2.8\n6\n0.0001\n0\n0400\nX\n1\n0\n",
                 {8, 3, 0, 0, 1024, 2.8f, 6.0f, 0.0001f, 0.0f, 256, "X", 1, 0}},
        FileCase{"more_than_six_decimals",
                 "1\n1\n0\n0\n512\n2.8\n6\n0.0001234\n0\n1\nX\n1\n0\n",
                 {1, 1, 0, 0, 512, 2.8f, 6.0f, 0.0001234f, 0.0f, 1, "X", 1, 0}},
        // The third field is not a number: it and the numbers after it stay, the call
        // sign takes the word, and the last two fields read on from there.
        FileCase{"garbage_in_a_field",
                 "3\n2\nabc\n0\n512\n2.8\n6\n0.0001\n0\n1\nX\n1\n0\n",
                 {3, 2, 1, -1, 256, 3.5f, 7.5f, 0.0002f, 1.5f, 2, "abc", 1, 512}},
        FileCase{"grey_one_kept", "1\n1\n0\n1\n512\n2.8\n6\n0.0001\n0\n1\nX\n1\n0\n",
                 {1, 1, 0, 1, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "X", 1, 0}},
        FileCase{"unusable_values_corrected",
                 "0\n7\n0\n0\n1000\n2.8\n6\n0.0001\n0\n-5\nX\n9\n0\n",
                 {1, 1, 0, 0, 1024, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "X", 1, 0}},
        FileCase{"lengths_and_decimation_clamped",
                 "64\n3\n0\n0\n5000\n2.8\n6\n0.0001\n0\n1\nX\n0\n0\n",
                 {32, 3, 0, 0, 2048, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "X", 1, 0}},
        FileCase{"short_length_and_odd_decimation_kept",
                 "3\n1\n0\n0\n16\n2.8\n6\n0.0001\n0\n1\nX\n4\n1\n",
                 {3, 1, 0, 0, 32, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "X", 4, 1}},
        FileCase{"long_call_sign_cut_to_nine",
                 "1\n1\n0\n0\n512\n2.8\n6\n0.0001\n0\n1\nABCDEFGHIJKLMNOP\n3\n1\n",
                 {1, 1, 0, 0, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "ABCDEFGHI", 3, 1}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(InTempDir, SaveWritesBuiltinTextAndReadsItBack) {
    savefoursettings();
    EXPECT_EQ(read_file("DEFAULT.TXT"), builtin_text);
    EXPECT_FALSE(file_exists("DEFAULT.NEW"));
    slope = 0.0001234f;
    savefoursettings();
    EXPECT_FLOAT_EQ(slope, 0.000123f); // six decimals survive the round trip
}

TEST_F(InTempDir, LoadOrCreateCreatesOnlyWhenMissing) {
    loadorcreate();
    EXPECT_EQ(read_file("DEFAULT.TXT"), builtin_text);
    write_file("DEFAULT.TXT", "2\n");
    loadorcreate();
    EXPECT_EQ(decim, 2);
    EXPECT_EQ(read_file("DEFAULT.TXT"), "2\n");
}

TEST_F(InTempDir, FailedSaveKeepsTheOldFileAndShowsTheMessage) {
    if (geteuid() == 0) {
        // root writes anywhere: make the new file's name a directory instead.
        ASSERT_EQ(mkdir("DEFAULT.NEW", 0755), 0);
    } else {
        ASSERT_EQ(chmod(".", 0555), 0);
    }
    write_file("DEFAULT.TXT", "5\n");
    machine::pc().keyboard.push_script(0x1C0D); // the key the message waits for
    decim = 9;
    savefoursettings();
    EXPECT_EQ(read_file("DEFAULT.TXT"), "5\n");
    EXPECT_EQ(decim, 9); // nothing read back
    EXPECT_TRUE(machine::pc().keyboard.empty());
    auto &cells = machine::pc().vga.cells;
    std::string screen;
    for (auto cell : cells) screen += char(cell & 0xFF);
    EXPECT_NE(screen.find("Cannot open file DEFAULT.TXT"), std::string::npos);
    EXPECT_NE(screen.find("Press any key to return   :"), std::string::npos);
    chmod(".", 0755);
}

// The message's key wait takes a whole key: an F-key's second half is not left for the
// next key read.
TEST_F(InTempDir, FailedSaveTakesAWholeExtendedKey) {
    ASSERT_EQ(mkdir("DEFAULT.NEW", 0755), 0); // the new file cannot be made, even by root
    machine::pc().keyboard.push_script(0x3F00); // F5
    machine::pc().keyboard.push_script(0x1E61); // a, for the next reader
    savefoursettings();
    EXPECT_EQ(getch(), 'a');
    EXPECT_TRUE(machine::pc().keyboard.empty());
}

// The same through the program: a directory named DEFAULT.TXT cannot be replaced, so the
// save after the call-sign prompt fails. F5 answers the message; the saved picture's
// viewer then waits for its own key instead of taking F5's second half as one.
TEST(SettingsErrorInTheProgram, FKeyAtTheMessageLeavesNothingForTheNextKeyWait) {
    std::string dir = temp_dir();
    ASSERT_EQ(mkdir((dir + "/DEFAULT.TXT").c_str(), 0755), 0);
    write_file(dir + "/FS0.PIX", std::string(100, '\x12'));
    RunResult run = run_script(dir, "line g4abc\nwait screen Press any key to return   :\n"
                                    "key F5\nwait screen Enter n <ret> :\nline 3\nsnap picture\n"
                                    "key Esc\nwait text\nline 7\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Cannot open file DEFAULT.TXT\n"), std::string::npos) << run.out;
    EXPECT_TRUE(file_exists(dir + "/picture.png"));
    EXPECT_FALSE(file_exists(dir + "/picture.txt")); // still on the picture, in graphics
}

} // namespace
