// DEFAULT.TXT: what the reader makes of the texts a user may leave there, and what the
// writer leaves behind.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/conio.h"
#include "shell/settings.h"
#include "support.h"

using namespace testing_support;

namespace {

// The save's temporaries (DEFAULT.TXT.new-XXXXXX) standing in dir.
std::size_t temporaries(const std::string &dir = ".") {
    std::size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("DEFAULT.TXT.new-", 0) == 0) n++;
    return n;
}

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
    return {decim, windowtype, lg,    grey,     nsamples, logslope,  logbg,
            slope, bg,         botty, callsign, arrayfac, dispupdown};
}

// Floats exactly, NaN as NaN: the reader's rounding must be the C library's.
void expect_float(float got, float want, const char *field) {
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << field << ": " << got;
    else
        EXPECT_EQ(got, want) << field;
}

void expect_values(const Values &got, const Values &want) {
    EXPECT_EQ(got.decim, want.decim);
    EXPECT_EQ(got.windowtype, want.windowtype);
    EXPECT_EQ(got.lg, want.lg);
    EXPECT_EQ(got.grey, want.grey);
    EXPECT_EQ(got.nsamples, want.nsamples);
    expect_float(got.logslope, want.logslope, "logslope");
    expect_float(got.logbg, want.logbg, "logbg");
    expect_float(got.slope, want.slope, "slope");
    expect_float(got.bg, want.bg, "bg");
    EXPECT_EQ(got.botty, want.botty);
    EXPECT_EQ(got.callsign, want.callsign);
    EXPECT_EQ(got.arrayfac, want.arrayfac);
    EXPECT_EQ(got.dispupdown, want.dispupdown);
}

// The file format's own reading, the C library's thirteen formatted reads with nothing
// around them, from memory holding start.
Values literal_reading(const std::string &text, const Values &start) {
    write_file("LITERAL.TXT", text);
    FILE *f = std::fopen("LITERAL.TXT", "r");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return start;
    Values v = start;
    char *word = nullptr;
    // What each read gives back is left unlooked at, as the format's own reading leaves it.
    [[maybe_unused]] int items;
    items = std::fscanf(f, "%i", &v.decim);
    items = std::fscanf(f, "%i", &v.windowtype);
    items = std::fscanf(f, "%i", &v.lg);
    items = std::fscanf(f, "%i", &v.grey);
    items = std::fscanf(f, "%i", &v.nsamples);
    items = std::fscanf(f, "%f\n", &v.logslope);
    items = std::fscanf(f, "%f\n", &v.logbg);
    items = std::fscanf(f, "%f\n", &v.slope);
    items = std::fscanf(f, "%f\n", &v.bg);
    items = std::fscanf(f, "%i\n", &v.botty);
    if (std::fscanf(f, "%ms\n", &word) == 1) v.callsign = word;
    std::free(word);
    items = std::fscanf(f, "%i\n", &v.arrayfac);
    items = std::fscanf(f, "%i\n", &v.dispupdown);
    std::fclose(f);
    return v;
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
    // What the file format's own reading gives where a mend of the reader differs from it
    // (the row's name says which); without it the two agree.
    std::optional<Values> literal = std::nullopt;
};

void PrintTo(const FileCase &c, std::ostream *os) {
    *os << c.name;
}

class SettingsReader : public InTempDir, public ::testing::WithParamInterface<FileCase> {};

TEST_P(SettingsReader, ReadsItemByItem) {
    write_file("DEFAULT.TXT", GetParam().text);
    set_memory(before);
    getdefaults();
    expect_values(memory(), GetParam().want);
    SCOPED_TRACE("the literal reading");
    expect_values(literal_reading(GetParam().text, before),
                  GetParam().literal.value_or(GetParam().want));
}

const std::string builtin_text =
    "1\n1\n0\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\nX\n1\n0\n";

// The built-in file with some of its lines (numbered from 1) holding other text.
std::string with_lines(std::initializer_list<std::pair<int, std::string>> changes) {
    std::string file;
    std::size_t from = 0;
    for (int line = 1; line <= 13; ++line) {
        std::size_t to = builtin_text.find('\n', from);
        std::string text = builtin_text.substr(from, to - from);
        for (const auto &[n, changed] : changes)
            if (n == line) text = changed;
        file += text + "\n";
        from = to + 1;
    }
    return file;
}

const std::string zeros(70, '0');

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsReader,
    ::testing::Values(
        FileCase{"builtin_lf", builtin_text, builtin},
        FileCase{"builtin_crlf",
                 "1\r\n1\r\n0\r\n0\r\n512\r\n2.800000\r\n6.000000\r\n0.000100\r\n0.000000\r\n1\r\n"
                 "X\r\n1\r\n0\r\n",
                 builtin},
        FileCase{"one_line_of_all_kinds_of_blanks", "1 1\t0\v0\f512\r2.8  6 0.0001 0 1 X 1 0",
                 builtin},
        FileCase{"first_five_only",
                 "4\n3\n1\n1\n1024\n",
                 {4, 3, 1, 1, 1024, 3.5f, 7.5f, 0.0002f, 1.5f, 2, "OLD", 2, 1}},
        FileCase{"empty", "", before},
        FileCase{"octal_and_hex",
                 "010\n0x3\n0\n0\n0x400\n2.8\n6\n0.0001\n0\n0400\nX\n1\n0\n",
                 {8, 3, 0, 0, 1024, 2.8f, 6.0f, 0.0001f, 0.0f, 256, "X", 1, 0}},
        FileCase{"more_than_six_decimals",
                 "1\n1\n0\n0\n512\n2.8\n6\n0.0001234\n0\n1\nX\n1\n0\n",
                 {1, 1, 0, 0, 512, 2.8f, 6.0f, 0.0001234f, 0.0f, 1, "X", 1, 0}},
        // With fewer words than fields, a read that finds no value leaves the text to the
        // next: line 10 missing, the lowest bin keeps its value and the call sign is still
        // the call sign.
        FileCase{"line_ten_missing",
                 "1\n1\n0\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\nG4ABC\n2\n0\n",
                 {1, 1, 0, 0, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 2, "G4ABC", 2, 0}},
        FileCase{"partial_number_leaves_its_rest_to_the_call_sign",
                 "1\n1\n0\n0\n512ABC\n",
                 {1, 1, 0, 0, 512, 3.5f, 7.5f, 0.0002f, 1.5f, 2, "ABC", 2, 1}},
        // "0x" before no hexadecimal digit is 0 with the x taken; as a float it is no
        // value and is taken all the same.
        FileCase{"hex_prefix_alone",
                 "1\n1\n0x\n0xG\n",
                 {1, 1, 0, 0, 256, 3.5f, 7.5f, 0.0002f, 1.5f, 2, "G", 2, 1}},
        FileCase{"hex_prefix_alone_as_a_float",
                 "1\n1\n0\n0\n512\n0x\n5\n",
                 {1, 1, 0, 0, 512, 3.5f, 5.0f, 0.0002f, 1.5f, 2, "OLD", 2, 1}},
        // A sign alone is taken and is no value; ".5" is none for an integer but one for
        // the float after it.
        FileCase{"signs_alone",
                 "1\n1\n-\n+\n- 5\n",
                 {1, 1, 1, -1, 256, 5.0f, 7.5f, 0.0002f, 1.5f, 2, "OLD", 2, 1}},
        FileCase{"point_five_is_a_float_only",
                 "1\n1\n0\n.5\n",
                 {1, 1, 0, -1, 256, 0.5f, 7.5f, 0.0002f, 1.5f, 2, "OLD", 2, 1}},
        // The exponent's letter and sign are taken with no digit after them.
        FileCase{"exponent_letter_alone",
                 "1\n1\n0\n0\n512\n1e\n1E+\n2.5e-1Q\n",
                 {1, 1, 0, 0, 512, 1.0f, 1.0f, 0.25f, 1.5f, 2, "Q", 2, 1}},
        FileCase{"hexadecimal_floats",
                 "1\n1\n0\n0\n512\n0x1.8p1\n0x.\n-0x1p-2\n0X1E3\n",
                 {1, 1, 0, 0, 512, 3.0f, 0.0f, -0.25f, 483.0f, 2, "OLD", 2, 1}},
        // "nax" and "infinix" are taken whole and are no value; "inf" before Q is one.
        FileCase{"non_finite_mend_spellings_of_nan_and_inf",
                 "1\n1\n0\n0\n512\nnax\n5\ninfinix\ninfQ\n",
                 {1, 1, 0, 0, 512, 3.5f, 5.0f, 0.0002f, 0.0f, 2, "Q", 2, 1},
                 Values{1, 1, 0, 0, 512, 3.5f, 5.0f, 0.0002f, INFINITY, 2, "Q", 2, 1}},
        // A run of digits is one number however long.
        FileCase{"long_runs_of_digits",
                 with_lines({{1, "+" + zeros + "1"},
                             {6, zeros + "2.5"},
                             {10, zeros + "377"},
                             {13, zeros + "7"}}),
                 {1, 1, 0, 0, 512, 2.5f, 6.0f, 0.0001f, 0.0f, 255, "X", 1, 7}},
        FileCase{"floats_round_on_all_their_digits",
                 with_lines({{7, "0." + std::string(900, '0') + "1e905"},
                             {8, "16777217"},
                             {9, "16777217." + std::string(900, '0') + "1"}}),
                 {1, 1, 0, 0, 512, 2.8f, 1e4f, 16777216.0f, 16777218.0f, 1, "X", 1, 0}},
        // Every finite float is kept as read, however large.
        FileCase{"floats_large_but_kept",
                 "1\n1\n0\n0\n512\n1e6\n-2000000\n3.4e38\n-3\n1\nX\n1\n0\n",
                 {1, 1, 0, 0, 512, 1e6f, -2e6f, 3.4e38f, -3.0f, 1, "X", 1, 0}},
        FileCase{"non_finite_mend_floats_not_finite",
                 "1\n1\n0\n0\n512\nnan\ninf\n1e39\n-infinity\n1\nX\n1\n0\n", builtin,
                 Values{1, 1, 0, 0, 512, NAN, INFINITY, INFINITY, -INFINITY, 1, "X", 1, 0}},
        // Where the file has a word for every field, a word that is no value of its field
        // keeps the field as it was and is passed over, the rest of a word with it: every
        // later field still reads its own line.
        FileCase{"word_per_field_mend_garbage_in_a_field",
                 "3\n2\nabc\n0\n512\n2.8\n6\n0.0001\n0\n1\nG4ABC\n1\n0\n",
                 {3, 2, 1, 0, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "G4ABC", 1, 0},
                 Values{3, 2, 1, -1, 256, 3.5f, 7.5f, 0.0002f, 1.5f, 2, "abc", 0, 512}},
        FileCase{"word_per_field_mend_not_numbers_on_the_first_line",
                 "nan\n2\n1\n0\n512\n2.8\n6\n0.0001\n0\n1\nG4ABC\n3\n1\n",
                 {2, 2, 1, 0, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "G4ABC", 3, 1},
                 Values{2, 2, 1, -1, 256, NAN, 2.0f, 1.0f, 0.0f, 512, "2.8", 6, 0}},
        FileCase{"word_per_field_mend_exponent_in_an_integer",
                 "1e5\n2\n1\n0\n512\n2.8\n6\n0.0001\n0\n1\nG4ABC\n3\n1\n",
                 {1, 2, 1, 0, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "G4ABC", 3, 1},
                 Values{1, 2, 1, -1, 256, 3.5f, 7.5f, 0.0002f, 1.5f, 2, "e5", 2, 1}},
        FileCase{"word_per_field_mend_float_that_is_no_number",
                 "1\n1\n0\n0\n512\nhigh\n6\n0.0001\n0\n1\nX\n1\n0\n",
                 {1, 1, 0, 0, 512, 3.5f, 6.0f, 0.0001f, 0.0f, 1, "X", 1, 0},
                 Values{1, 1, 0, 0, 512, 3.5f, 7.5f, 0.0002f, 1.5f, 2, "high", 6, 0}},
        // Integers are held at the ends of 16 bits, however long their digits run.
        FileCase{"sixteen_bit_mend_integer_beyond",
                 "1\n1\n0\n-70000\n70000\n2.8\n6\n0.0001\n0\n1\nX\n1\n0\n",
                 {1, 1, 0, -32768, 2048, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "X", 1, 0},
                 Values{1, 1, 0, -70000, 70000, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "X", 1, 0}},
        FileCase{"sixteen_bit_mend_long_runs_held",
                 with_lines({{3, "-1" + zeros}, {4, "1" + zeros}}),
                 {1, 1, -32768, 32767, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "X", 1, 0},
                 Values{1, 1, 0, -1, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "X", 1, 0}},
        // The call sign is its word, in upper case, at most nine characters of it.
        FileCase{"call_sign_kept_whole",
                 with_lines({{11, "G4ABC-1"}}),
                 {1, 1, 0, 0, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "G4ABC-1", 1, 0}},
        FileCase{"call_sign_of_signs_kept",
                 with_lines({{11, "-*-"}}),
                 {1, 1, 0, 0, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "-*-", 1, 0}},
        FileCase{"upper_case_mend_call_sign",
                 with_lines({{11, "dl1abc.p"}}),
                 {1, 1, 0, 0, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "DL1ABC.P", 1, 0},
                 Values{1, 1, 0, 0, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "dl1abc.p", 1, 0}},
        FileCase{"nine_character_mend_long_call_sign",
                 "1\n1\n0\n0\n512\n2.8\n6\n0.0001\n0\n1\nABCDEFGHIJKLMNOP\n3\n1\n",
                 {1, 1, 0, 0, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "ABCDEFGHI", 3, 1},
                 Values{1, 1, 0, 0, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "ABCDEFGHIJKLMNOP", 3, 1}},
        FileCase{"call_sign_with_a_nul_byte",
                 std::string("1\n1\n0\n0\n512\n2.8\n6\n0.0001\n0\n1\nG4\0AB\n3\n1\n", 39),
                 {1, 1, 0, 0, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "G4", 3, 1}},
        // A word that begins with a NUL byte leaves no call sign: none is set, and the
        // prompt asks.
        FileCase{"unset_mend_call_sign_of_a_nul_byte",
                 std::string("1\n1\n0\n0\n512\n2.8\n6\n0.0001\n0\n1\n\0G4\n3\n1\n", 37),
                 {1, 1, 0, 0, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "X", 3, 1},
                 Values{1, 1, 0, 0, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "", 3, 1}},
        FileCase{"grey_one_kept",
                 "1\n1\n0\n1\n512\n2.8\n6\n0.0001\n0\n1\nX\n1\n0\n",
                 {1, 1, 0, 1, 512, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "X", 1, 0}},
        // Values the screens cannot use are brought to the nearest they can.
        FileCase{"correction_mend_unusable_values",
                 "0\n7\n0\n0\n1000\n2.8\n6\n0.0001\n0\n-5\nX\n9\n0\n",
                 {1, 1, 0, 0, 1024, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "X", 1, 0},
                 Values{0, 7, 0, 0, 1000, 2.8f, 6.0f, 0.0001f, 0.0f, -5, "X", 9, 0}},
        FileCase{"correction_mend_lengths_and_decimation",
                 "64\n3\n0\n0\n5000\n2.8\n6\n0.0001\n0\n1\nX\n0\n0\n",
                 {32, 3, 0, 0, 2048, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "X", 1, 0},
                 Values{64, 3, 0, 0, 5000, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "X", 0, 0}},
        FileCase{"correction_mend_short_length",
                 "3\n1\n0\n0\n16\n2.8\n6\n0.0001\n0\n1\nX\n4\n1\n",
                 {3, 1, 0, 0, 32, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "X", 4, 1},
                 Values{3, 1, 0, 0, 16, 2.8f, 6.0f, 0.0001f, 0.0f, 1, "X", 4, 1}},
        // Octal stops at 8: the 8 is the next field's.
        FileCase{"correction_mend_octal_stops_at_eight",
                 "1\n1\n+1\n08\n",
                 {1, 1, 1, 0, 32, 3.5f, 7.5f, 0.0002f, 1.5f, 2, "OLD", 2, 1},
                 Values{1, 1, 1, 0, 8, 3.5f, 7.5f, 0.0002f, 1.5f, 2, "OLD", 2, 1}}),
    [](const auto &info) { return std::string(info.param.name); });

// The tone bursts of a transmission: runs of sound between silences longer than any
// zero crossing within a tone.
std::size_t bursts(const std::string &wav) {
    SF_INFO info{};
    SNDFILE *f = sf_open(wav.c_str(), SFM_READ, &info);
    if (f == nullptr) return 0;
    std::vector<std::int16_t> s(std::size_t(info.frames));
    sf_read_short(f, s.data(), sf_count_t(s.size()));
    sf_close(f);
    std::size_t n = 0, quiet = 1000;
    for (std::int16_t v : s) {
        if (v != 0 && quiet >= 300) n++;
        quiet = v == 0 ? quiet + 1 : 0;
    }
    return n;
}

// A call sign the prompt would not take, as a hand-edited file holds it, through the
// program: the CW identification sends it whole, its '-' as a character's gap (DE G4ABC-1
// is 27 elements, the 1 five of them), and the waterfall's save writes it back whole.
TEST(SettingsInTheProgram, ACallSignWithAForeignCharacterIsSentAndSavedWhole) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", with_lines({{11, "g4abc-1"}}));
    RunResult run =
        run_script(dir, "line 4\nline 2\nkey Esc\nwait text\nline 7\n", {"--tx", "out.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(bursts(dir + "/out.wav"), 27u);
    EXPECT_EQ(read_file(dir + "/DEFAULT.TXT"), with_lines({{11, "G4ABC-1"}}));
}

TEST_F(InTempDir, SaveWritesBuiltinTextAndReadsItBack) {
    savefoursettings();
    EXPECT_EQ(read_file("DEFAULT.TXT"), builtin_text);
    EXPECT_EQ(temporaries(), 0u);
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

std::string screen_text() {
    std::string screen;
    for (auto cell : machine::pc().vga.cells)
        screen += char(cell & 0xFF);
    return screen;
}

// DEFAULT.TXT that is no regular file, as a user or a mistake may leave it: neither the
// reader nor the save waits on it or replaces it; both say they cannot open it, and the
// values in memory stay.
TEST_F(InTempDir, AFileThatIsNoRegularFileIsNeitherReadNorReplaced) {
    struct Case {
        const char *name;
        int (*make)();
    };
    const Case cases[] = {
        {"fifo", [] { return mkfifo("DEFAULT.TXT", 0644); }},
        {"directory", [] { return mkdir("DEFAULT.TXT", 0755); }},
        {"device", [] { return symlink("/dev/zero", "DEFAULT.TXT"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.make(), 0);
        struct stat made;
        ASSERT_EQ(stat("DEFAULT.TXT", &made), 0);
        set_memory(before);
        machine::pc().keyboard.push_script(0x1C0D);
        machine::pc().keyboard.push_script(0x1C0D);
        getdefaults();
        decim = 9;
        savefoursettings();
        EXPECT_EQ(decim, 9);
        EXPECT_EQ(nsamples, before.nsamples);
        EXPECT_TRUE(machine::pc().keyboard.empty()) << "a message did not wait for its key";
        EXPECT_NE(screen_text().find("Cannot open file DEFAULT.TXT"), std::string::npos);
        struct stat after;
        ASSERT_EQ(stat("DEFAULT.TXT", &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, made.st_mode & S_IFMT) << "replaced";
        EXPECT_EQ(temporaries(), 0u);
        ASSERT_EQ(std::system("rm -rf DEFAULT.TXT"), 0);
    }
}

// The save replaces the file whole whatever stands at other names beside it (an old
// DEFAULT.NEW as a directory or a link to nothing stays as it was); a link stays a link and
// the file it points to is replaced; a replaced file keeps its permissions, whatever the
// umask.
TEST_F(InTempDir, TheSaveReplacesTheFileWholeAndKeepsLinksAndPermissions) {
    ASSERT_EQ(mkdir("DEFAULT.NEW", 0755), 0);
    ASSERT_EQ(symlink("nowhere/file", "DEFAULT.TXT.new-AAAAAA"), 0);
    write_file("DEFAULT.TXT", "5\n");
    struct stat before, after;
    ASSERT_EQ(stat("DEFAULT.TXT", &before), 0);
    savefoursettings();
    EXPECT_EQ(read_file("DEFAULT.TXT"), builtin_text);
    ASSERT_EQ(stat("DEFAULT.TXT", &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
    EXPECT_TRUE(std::filesystem::is_directory("DEFAULT.NEW"));
    EXPECT_TRUE(std::filesystem::is_symlink("DEFAULT.TXT.new-AAAAAA"));
    EXPECT_EQ(temporaries(), 1u); // the planted one only
    ASSERT_EQ(rmdir("DEFAULT.NEW"), 0);
    ASSERT_EQ(unlink("DEFAULT.TXT.new-AAAAAA"), 0);

    ASSERT_EQ(unlink("DEFAULT.TXT"), 0);
    ASSERT_EQ(mkdir("shared", 0755), 0);
    write_file("shared/real.txt", "5\n");
    ASSERT_EQ(symlink("shared/real.txt", "DEFAULT.TXT"), 0);
    savefoursettings();
    struct stat link;
    ASSERT_EQ(lstat("DEFAULT.TXT", &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(read_file("shared/real.txt"), builtin_text);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("shared"),
                            std::filesystem::directory_iterator{}),
              1);

    ASSERT_EQ(unlink("DEFAULT.TXT"), 0);
    write_file("DEFAULT.TXT", "5\n");
    ASSERT_EQ(chmod("DEFAULT.TXT", 0604), 0);
    mode_t mask = umask(077);
    savefoursettings();
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat("DEFAULT.TXT", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(read_file("DEFAULT.TXT"), builtin_text);
}

// The message's key wait takes a whole key: an F-key's second half is not left for the
// next key read.
TEST_F(InTempDir, FailedSaveTakesAWholeExtendedKey) {
    ASSERT_EQ(mkdir("DEFAULT.TXT", 0755), 0);   // cannot be replaced, even by root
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
    EXPECT_EQ(run.status, 4) << run.err; // the failed save shows in the status
    EXPECT_EQ(run.err, "mthell: cannot save DEFAULT.TXT: Is a directory\n");
    EXPECT_NE(run.out.find("Cannot open file DEFAULT.TXT\n"), std::string::npos) << run.out;
    EXPECT_TRUE(file_exists(dir + "/picture.png"));
    EXPECT_FALSE(file_exists(dir + "/picture.txt")); // still on the picture, in graphics
}

// File modes hold for users, not for root: as root these runs drop to the user nobody
// (setpriv), and are skipped where that cannot be done.
class SettingsAsAUser : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_dir();
        if (geteuid() != 0) return;
        int status = 0;
        run_command("setpriv --reuid=65534 --regid=65534 --clear-groups true", {}, status);
        if (status != 0) GTEST_SKIP() << "cannot run as the user nobody (setpriv)";
        ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
    }

    // The settings as a user: the call sign entered at the prompt is saved.
    RunResult run(const std::string &script) {
        write_file(dir_ + "/keys.txt", script);
        std::string user =
            geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
        RunResult r;
        r.out = run_command("cd " + dir_ + " && " + user + MTHELL_BINARY +
                                " --display headless --clock virtual --keys keys.txt"
                                " >out.txt 2>err.txt; echo $?",
                            {}, r.status);
        r.status = std::atoi(r.out.c_str());
        r.out = read_file(dir_ + "/out.txt");
        r.err = read_file(dir_ + "/err.txt");
        return r;
    }

    void own(const std::string &path) {
        if (geteuid() == 0) {
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
    }

    std::string dir_;
};

const std::string no_call_sign =
    "1\n1\n0\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\nX\n1\n0\n";

// A DEFAULT.TXT the user may not write is not replaced behind their back: the save says
// it cannot open the file, which stays as it was.
TEST_F(SettingsAsAUser, AFileTheUserMayNotWriteIsNotReplaced) {
    std::string file = dir_ + "/DEFAULT.TXT";
    write_file(file, no_call_sign);
    own(file);
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    RunResult r = run("line g4abc\nwait screen Press any key to return   :\nkey Enter\nline 7\n");
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(r.err, "mthell: cannot save DEFAULT.TXT: Permission denied\n");
    EXPECT_NE(r.out.find("Cannot open file DEFAULT.TXT"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(file), no_call_sign);
    EXPECT_EQ(temporaries(dir_), 0u);
}

// In a directory the user may not add to, a file they may write is written in place.
TEST_F(SettingsAsAUser, AReadOnlyDirectoryGetsTheFileWrittenInPlace) {
    std::string file = dir_ + "/DEFAULT.TXT";
    write_file(file, no_call_sign);
    own(file);
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    RunResult r = run("line g4abc\nline 7\n");
    chmod(dir_.c_str(), 0755);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Cannot open file"), std::string::npos) << r.out;
    EXPECT_NE(read_file(file).find("\nG4ABC\n"), std::string::npos) << read_file(file);
}

} // namespace
