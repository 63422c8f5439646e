// Start-up, call-sign prompt, main menu and exit, run as a user would: the real binary,
// headless, virtual clock, a key script, each case in its own directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support.h"

using namespace testing_support;

namespace {

// Thirteen values, one to a line, with G4ABC where the built-in text has X. A directory holding
// this text starts at the main menu without the call-sign prompt, so the scripts of the tests that
// write it begin with a menu choice.
const std::string default_settings = "1\n1\n0\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\n"
                                     "G4ABC\n1\n0\n";

// Overlapping matches count too, because the search resumes one character after the start of the
// last match: "aa" is found twice in "aaa", at 0 and at 1. The texts looked for here cannot
// overlap themselves, so for them the result is the plain number of occurrences.
int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// The directory is left empty, which is what makes this a first start: the prompt comes up before
// the menu, and the first line of the script answers it. The menu then needs its own line with the
// 7.
TEST(FirstStart, CreatesSettingsAsksForCallSignAndSavesItUpperCased) {
    std::string dir = temp_dir();
    RunResult run = run_script(dir, "snap prompt\nline g4/abc\nsnap menu\nline 7\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole file is compared, so the twelve other values must be the built-in ones in their
    // fixed spelling (six decimals for the floats), and the '/' of the call sign must come through
    // the upper-casing unchanged.
    EXPECT_EQ(read_file(dir + "/DEFAULT.TXT"),
              "1\n1\n0\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\nG4/ABC\n1\n0\n");
    auto prompt = lines_of(read_file(dir + "/prompt.txt"));
    // An ASSERT, since the rows are indexed below: with fewer rows than the 25 of the text screen,
    // prompt[19] would read past the end of the vector.
    ASSERT_EQ(prompt.size(), 25u);
    // Rows count from 0, so this is the twentieth row of the screen. The blanks before the text
    // and before the colon are part of the comparison.
    EXPECT_EQ(prompt[19], "         Input Call Sign (figs, Lets or '/')     :");
    auto menu = lines_of(read_file(dir + "/menu.txt"));
    // As for the prompt, the size has to hold before rows 0 to 11 may be read.
    ASSERT_EQ(menu.size(), 25u);
    EXPECT_EQ(menu[0], "                   M U L T I T O N E   H E L L S C H R E I B E R");
    EXPECT_EQ(menu[2], "Do You Want :");
    EXPECT_EQ(menu[3], "1. Scope Display.");
    EXPECT_EQ(menu[4], "2. Spectrum Display after FFT - Waterfall");
    EXPECT_EQ(menu[5], "3. Show saved screens");
    EXPECT_EQ(menu[6], "4. Send CW Ident");
    EXPECT_EQ(menu[7], "5. Send MTHell (Fast)");
    EXPECT_EQ(menu[8], "6. Send MTHell (Slow)");
    EXPECT_EQ(menu[9], "7. Exit Program.");
    EXPECT_EQ(menu[11], "Enter n <ret> :");
}

// Two runs share one directory: the second starts from the file the first one saved. X is a call
// sign the prompt takes, but in the file it stands for none set, so the prompt returns at the next
// start.
TEST(FirstStart, CallSignXIsAcceptedAndAskedForAgainNextStart) {
    std::string dir = temp_dir();
    RunResult first = run_script(dir, "line x\nline 7\n");
    // The second run means something only if the first ended well and left its file, so a failure
    // stops the test here.
    ASSERT_EQ(first.status, 0) << first.err;
    // The line ends on both sides tie the match to a whole line; a bare X could be part of a
    // longer call sign.
    EXPECT_NE(read_file(dir + "/DEFAULT.TXT").find("\nX\n"), std::string::npos);
    RunResult second = run_script(dir, "line K1XYZ\nline 7\n");
    EXPECT_EQ(second.status, 0);
    // One prompt and no more: the second start asks, and takes K1XYZ at the first try.
    EXPECT_EQ(count(second.out, "Input Call Sign"), 1);
    EXPECT_NE(read_file(dir + "/DEFAULT.TXT").find("\nK1XYZ\n"), std::string::npos);
}

TEST(FirstStart, RefusedCallSignsBringThePromptBack) {
    // A hyphen, an exclamation mark, bytes of 128 and above, ten characters: each refused.
    std::string dir = temp_dir();
    // The letter after "caf" is two bytes in UTF-8, C3 and A9, both above 127. The last two call
    // signs stand on either side of the length limit: ten characters are refused, nine are taken.
    RunResult run = run_script(dir, "line g4-abc\nline hi!\nline caf\xc3\xa9\nline ABCDEFGHIJ\n"
                                    "line ABCDEFGHI\nline 7\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // Four refusals and the entry that is taken make five prompts.
    EXPECT_EQ(count(run.out, "Input Call Sign"), 5);
    EXPECT_NE(read_file(dir + "/DEFAULT.TXT").find("\nABCDEFGHI\n"), std::string::npos);
}

// The script has no second line. If the prompt dropped the rest of its line, the menu would find
// no key left and the run would end with status 3, so status 0 shows that the 7 was read as the
// menu's choice.
TEST(FirstStart, WordsTypedAfterTheCallSignReachTheMenu) {
    std::string dir = temp_dir();
    RunResult run = run_script(dir, "line g4abc 7\n");
    EXPECT_EQ(run.status, 0) << run.err;
}

// One script for the menu and the number of beeps it must cause. The script has to end by choosing
// 7, as a script that runs out at the menu gives status 3 and fails the case.
struct MenuCase {
    const char *name;
    std::string script; // after the call sign is set
    // Beeps in the whole run, one for each refused entry.
    int beeps;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages;
// without it the parameter would be shown as raw bytes.
void PrintTo(const MenuCase &c, std::ostream *os) {
    *os << c.name;
}

class MenuEntries : public ::testing::TestWithParam<MenuCase> {};

// The settings are written first so that the script's first line goes to the menu and not to the
// call-sign prompt, where its words would be taken or refused as a call sign.
TEST_P(MenuEntries, BeepOnlyForInvalidChoices) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", default_settings);
    RunResult run = run_script(dir, GetParam().script, {"--trace", "trace.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string trace = read_file(dir + "/trace.txt");
    // The trace is the evidence for the beeps, as a headless run gives nothing to hear. It is
    // added to the message so that a wrong count can be looked into.
    EXPECT_EQ(count(trace, " beep 500"), GetParam().beeps) << trace;
    EXPECT_NE(trace.find(" exit 0"), std::string::npos);
}

// A refused word costs one beep whatever its length: "abc" gives 1, while 0, 8 and -1 on three
// lines give 3. Numbers follow C's prefixes, so 0x3 is 3 and 07 is 7, both valid. "text" types
// without Enter, which leaves the 8 open to Backspace; the entry is then 7, where 87 would have
// beeped.
INSTANTIATE_TEST_SUITE_P(
    Choices, MenuEntries,
    ::testing::Values(MenuCase{"zero_eight_minus_one", "line 0\nline 8\nline -1\nline 7\n", 3},
                      MenuCase{"letters_then_next_entry_read", "line abc\nline 7\n", 1},
                      MenuCase{"letters_and_number_on_one_line", "line xyz 3\nline 7\n", 1},
                      MenuCase{"hex_and_octal", "line 0x3\nline 07\n", 0},
                      MenuCase{"leading_blanks", "line    3\nline 7\n", 0},
                      MenuCase{"typed_ahead", "line 3 3 7\n", 0},
                      MenuCase{"sign_alone", "line -\nline 7\n", 1},
                      MenuCase{"backspace_edits", "text 8\nkey Backspace\nline 7\n", 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The whole text is compared before and after, so a changed spelling of a number would show as
// well as a changed value.
TEST(Exit, SevenExitsWithStatusZeroAndSavesNothing) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", default_settings);
    RunResult run = run_script(dir, "line 7\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir + "/DEFAULT.TXT"), default_settings);
}

// The 0 is refused and the menu waits again with nothing left to type. Waiting on would hang the
// run for ever; it ends with status 3 instead, which differs from the 2 of a command line or
// script refused before the start.
TEST(KeyScript, EndingWhileTheMenuWaitsGivesStatusThree) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", default_settings);
    RunResult run = run_script(dir, "line 0\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("key script ended while waiting for a key"), std::string::npos);
}

// The times can be compared as exact text because the clock is virtual: it moves by what the run
// waits for, not by how fast the machine is.
TEST(KeyScript, WaitsCountInTheRunsClock) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", default_settings);
    // The beep's delay is a wait point too, so the long wait starts at 2.5 s.
    RunResult run = run_script(dir, "wait 2.5\nline 0\nwait 100\nline 7\n", {"--trace", "t.txt"});
    EXPECT_EQ(run.status, 0);
    std::string trace = read_file(dir + "/t.txt");
    EXPECT_NE(trace.find("2.500000 beep 500"), std::string::npos) << trace;
    // 2.5 s and the wait of 100 s. If the second wait began only after the beep's 200 ms, the exit
    // would stand at 102.7 s.
    EXPECT_NE(trace.find("102.500000 exit 0"), std::string::npos) << trace;
}

// The line ends around the menu row require it to stand alone on its line of the output, with no
// blanks filling it up to the screen's width.
TEST(KeyScript, ConsoleTextIsCopiedToStandardOutput) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", default_settings);
    RunResult run = run_script(dir, "line 7\n");
    EXPECT_NE(run.out.find("\n5. Send MTHell (Fast)\n"), std::string::npos) << run.out;
}

// A command line that must be turned down, and a part of the complaint. Where the message ends in
// a line end, the complaint must stop there as well.
struct RefusedCase {
    const char *name;
    std::vector<std::string> args;
    // Looked for anywhere in standard error, so a short word such as the option's name is enough.
    std::string message;
};

void PrintTo(const RefusedCase &c, std::ostream *os) {
    *os << c.name;
}

class RefusedCommandLines : public ::testing::TestWithParam<RefusedCase> {};

// Both helper files are made for all the cases, since a case holds nothing but arguments. No
// DEFAULT.TXT is written: a run that got as far as the settings would create one, and the last
// check would see it.
TEST_P(RefusedCommandLines, StatusTwoWithOneLine) {
    std::string dir = temp_dir();
    ASSERT_EQ(mkfifo((dir + "/keys.fifo").c_str(), 0644), 0); // for the cases that name it
    write_file(dir + "/junk.wav", "no sound in here\n");
    RunResult run = run_mthell(GetParam().args, dir, "line 7\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    // Exactly one line end, so the complaint comes without a usage text or a second message after
    // it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(file_exists(dir + "/DEFAULT.TXT")); // nothing started
}

// Most rows carry a usable display and key script, which leaves the option under test as the one
// thing to refuse. The range of --grab is tried just outside both ends, with 0 and 61. 2026 is no
// leap year, so its 29 February does not exist; that row asks for the virtual clock because a
// start time on the real clock is refused for a reason of its own.
INSTANTIATE_TEST_SUITE_P(
    Options, RefusedCommandLines,
    ::testing::Values(
        RefusedCase{"unknown_option", {"--colour", "red"}, "colour"},
        RefusedCase{
            "bad_clock", {"--clock", "fast", "--display", "headless", "--keys", "-"}, "--clock"},
        RefusedCase{"bad_start_time",
                    {"--start-time", "25:00:00", "--display", "headless", "--keys", "-"},
                    "HH:MM:SS"},
        RefusedCase{"start_time_on_the_real_clock",
                    {"--start-time", "10:00:00", "--display", "headless", "--keys", "-"},
                    "real clock"},
        RefusedCase{"start_date_that_does_not_exist",
                    {"--start-time", "2026-02-29T00:00:00", "--clock", "virtual", "--display",
                     "headless", "--keys", "-"},
                    "YYYY-MM-DDTHH:MM:SS"},
        RefusedCase{"grab_of_no_minutes",
                    {"--grab", "0", "--display", "headless", "--keys", "-"},
                    "--grab"},
        RefusedCase{"grab_beyond_an_hour",
                    {"--grab", "61", "--display", "headless", "--keys", "-"},
                    "--grab"},
        RefusedCase{
            "grey_without_export", {"--grey", "--display", "headless", "--keys", "-"}, "--export"},
        RefusedCase{
            "export_with_a_run_option", {"--export", "FS0.PIX", "--rx", "demo"}, "--rx belongs"},
        RefusedCase{
            "export_with_an_output", {"--export", "FS0.PIX", "--json", "-"}, "--json belongs"},
        RefusedCase{"export_with_the_display",
                    {"--export", "FS0.PIX", "--display", "headless"},
                    "mthell: --export writes PNGs of saved pictures and exits; --display belongs "
                    "to a run of the terminal"},
        RefusedCase{"export_with_the_card",
                    {"--export", "FS0.PIX", "--card", "none"},
                    "; --card belongs to a run of the terminal"},
        // An rx file is looked at before anything starts, on either clock.
        RefusedCase{"rx_that_is_not_there",
                    {"--rx", "nothere.wav", "--display", "headless", "--keys", "-"},
                    "mthell: --rx nothere.wav: no such file\n"},
        RefusedCase{
            "rx_not_there_on_the_virtual_clock",
            {"--rx", "nothere.wav", "--clock", "virtual", "--display", "headless", "--keys", "-"},
            "mthell: --rx nothere.wav: no such file\n"},
        RefusedCase{
            "rx_in_a_directory_not_there",
            {"--rx", "no/such/rx.wav", "--rx-rate", "5000", "--display", "headless", "--keys", "-"},
            "mthell: --rx no/such/rx.wav: no such file\n"},
        RefusedCase{"rx_not_a_sound_file",
                    {"--rx", "junk.wav", "--display", "headless", "--keys", "-"},
                    "mthell: --rx junk.wav: not a sound file mthell reads\n"},
        RefusedCase{"rx_a_directory",
                    {"--rx", "/tmp", "--display", "headless", "--keys", "-"},
                    "mthell: --rx /tmp: it is a directory\n"},
        RefusedCase{"headless_without_keys", {"--display", "headless"}, "key script"},
        RefusedCase{
            "missing_script", {"--display", "headless", "--keys", "nosuch.txt"}, "nosuch.txt"},
        // Reading a FIFO or a device would wait, or never end.
        RefusedCase{"script_a_directory",
                    {"--display", "headless", "--keys", "/tmp"},
                    "cannot read key script /tmp: it is a directory"},
        RefusedCase{"script_a_fifo",
                    {"--display", "headless", "--keys", "keys.fifo"},
                    "cannot read key script keys.fifo: it is not a regular file"},
        RefusedCase{"script_a_device",
                    {"--display", "headless", "--keys", "/dev/zero"},
                    "cannot read key script /dev/zero: it is not a regular file"},
        RefusedCase{"speaker_of_no_kind",
                    {"--speaker", "junk", "--display", "headless", "--keys", "-"},
                    "--speaker must be device, device:N, device:NAME or none, not 'junk'"}),
    [](const auto &info) { return std::string(info.param.name); });

// An rx file the user may not read (here: as the user nobody when the tests run as root) is
// said so in mthell's words before anything starts.
TEST(CommandLine, AnRxFileTheUserMayNotReadIsRefused) {
    std::string dir = temp_dir();
    // Empty on purpose: the expected complaint is about permission, so the contents must not come
    // into it.
    write_file(dir + "/rx.wav", "");
    // Mode 0 shuts out even the file's owner, but not root, which is why the run below changes
    // user when the tests run as root.
    ASSERT_EQ(chmod((dir + "/rx.wav").c_str(), 0), 0);
    std::string user;
    if (geteuid() == 0) {
        int status = 0;
        // A trial with the command "true" shows whether the change of user works here at all; if
        // not, the test is skipped, as a failure would say nothing about mthell.
        run_command("setpriv --reuid=65534 --regid=65534 --clear-groups true", {}, status);
        if (status != 0) GTEST_SKIP() << "cannot run as the user nobody (setpriv)";
        // The directory goes to the user the program will run as. The file itself stays root's,
        // and with mode 0 it is closed to that user too.
        ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    int status = 0;
    // The shell's "echo $?" prints the status of the pipeline, which is that of its last command,
    // mthell. It lands in the same output as mthell's own, while the complaint goes to err.txt.
    std::string out = run_command("cd " + dir + " && echo 'line 7' | " + user + MTHELL_BINARY +
                                      " --display headless --keys - --rx rx.wav 2>err.txt; echo $?",
                                  {}, status);
    // Nothing but the echoed status: the refused run wrote nothing to standard output.
    EXPECT_EQ(out, "2\n");
    EXPECT_EQ(read_file(dir + "/err.txt"), "mthell: --rx rx.wav: permission denied\n");
}

// The first script line is good and the second is not, so the message must count from 1 and name
// the line at fault. Status 2 shows that the script is checked to its end before the run begins.
TEST(CommandLine, BadScriptLineIsNamed) {
    std::string dir = temp_dir();
    RunResult run = run_script(dir, "line 7\nkey Escc\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("line 2: unknown key 'Escc'"), std::string::npos) << run.err;
}

TEST(CommandLine, HelpAndVersion) {
    std::string dir = temp_dir();
    // No display and no key script are given: help has to work without the options a headless run
    // needs.
    RunResult help = run_mthell({"--help"}, dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--start-time HH:MM:SS|YYYY-MM-DDTHH:MM:SS"), std::string::npos);
    // The blank after MINUTES makes the name end there, so a type joined to it, as in
    // "MINUTES:INT", fails the check.
    EXPECT_NE(help.out.find("--grab MINUTES "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("from 1 to 60"), std::string::npos) << help.out; // its range
    // Each argument is named by what it is, never by the parser's types.
    std::smatch type;
    // The word boundaries keep ordinary words out: INT is caught standing alone, but not inside
    // POINT. The other two patterns catch a list of choices (":{") and a range ("in ["). On a
    // failure the match itself is printed ahead of the help text.
    EXPECT_FALSE(
        std::regex_search(help.out, type, std::regex(R"(\b(TEXT|U?INT|FLOAT)\b|:\{|in \[)")))
        << type.str() << " in\n"
        << help.out;
    RunResult version = run_mthell({"--version"}, dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("mthell"), std::string::npos);
}

// The counterpart of the exact times on the virtual clock: real time can only be bounded, so the
// test asks for a least duration of the run and a window for the beep.
TEST(Clock, RealClockWaitsOnTheWallClock) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", default_settings);
    // Taken outside the program, and from the steady clock, which does not jump when the system's
    // time is set.
    auto start = std::chrono::steady_clock::now();
    RunResult run =
        run_mthell({"--display", "headless", "--clock", "real", "--keys", "-", "--trace", "t.txt"},
                   dir, "wait 0.3\nline 0\nline 7\n");
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GE(seconds, 0.5); // the wait and the beep's 200 ms
    std::string trace = read_file(dir + "/t.txt");
    std::size_t beep = trace.find(" beep 500");
    ASSERT_NE(beep, std::string::npos) << trace;
    // The time stands at the start of the trace line, so the search goes back from the beep to the
    // line end before it. On the first line there is none and the number begins at 0; std::stod
    // stops at the blank after it.
    std::size_t line_start = trace.rfind('\n', beep);
    double beep_at = std::stod(trace.substr(line_start == std::string::npos ? 0 : line_start + 1));
    EXPECT_GE(beep_at, 0.3);
    // Wide enough for a slow machine, yet it shows that the beep follows the wait closely.
    EXPECT_LT(beep_at, 2.0);
}

// In "1 2" the 2 is already in the menu's input when the scope opens, so the scope cannot drop it
// as it drops keys typed while it runs. That is why two Esc follow: one for the scope, one for the
// waterfall behind it.
TEST(MenuDispatch, HexChoiceAndTypedAheadChoicesStartTheirScreens) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", default_settings);
    // 0x2 is the waterfall; "1 2" runs the scope and, when it returns, the waterfall
    // without a new entry.
    RunResult run = run_script(dir,
                               "line 0x2\nwait 1\nkey Esc\nwait 1\n"
                               "line 1 2\nwait 1\nkey Esc\nwait 1\nkey Esc\nwait 1\nline 7\n",
                               {"--trace", "t.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string trace = read_file(dir + "/t.txt");
    // Three screens, three starts: the waterfall by 0x2, then the scope and the waterfall from the
    // one line. No beep below means that 0x2 was taken as a valid choice.
    EXPECT_EQ(count(trace, " capture-start 5000"), 3) << trace;
    EXPECT_EQ(count(trace, " graphics-on"), 3) << trace;
    EXPECT_EQ(count(trace, " beep"), 0) << trace;
    EXPECT_NE(read_file(dir + "/t.txt").find("exit 0"), std::string::npos);
}

namespace {

// The time of the trace's "exit" line, in seconds of run time.
double exit_time(const std::string &trace) {
    // The status after the word is left out of the search, so the line is found for a run that
    // failed as well as for one that ended with 0.
    std::size_t at = trace.find(" exit ");
    // No run time is negative, so a trace without an exit line fails the caller's comparison
    // instead of throwing from std::stod.
    if (at == std::string::npos) return -1;
    std::size_t line_start = trace.rfind('\n', at);
    return std::stod(trace.substr(line_start == std::string::npos ? 0 : line_start + 1));
}

} // namespace

struct ScreenLeftCase {
    const char *name;
    const char *entry; // the receive screen's menu entry
};

void PrintTo(const ScreenLeftCase &c, std::ostream *os) {
    *os << c.name;
}

class WaitText : public ::testing::TestWithParam<ScreenLeftCase> {};

// Esc ends a receive screen at the end of its sweep, and until then the screen reads and
// drops keys: the 7 must wait for the text screen to reach the menu.
TEST_P(WaitText, KeysAfterItReachTheMenu) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", default_settings);
    RunResult run = run_script(
        dir, std::string("line ") + GetParam().entry + "\nwait 1\nkey Esc\nwait text\nline 7\n",
        {"--trace", "t.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string trace = read_file(dir + "/t.txt");
    // If the trace has no graphics-off, find gives npos, the largest value there is, and the
    // comparison fails as it should.
    EXPECT_LT(trace.find(" graphics-off"), trace.find(" exit 0")) << trace;
}

INSTANTIATE_TEST_SUITE_P(ReceiveScreens, WaitText,
                         ::testing::Values(ScreenLeftCase{"scope", "1"},
                                           ScreenLeftCase{"waterfall", "2"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The same script as in WaitText but for its "wait text". The scope is still in its last sweep
// when the 7 is typed and drops it, so the menu finds the script at its end: status 3.
TEST(KeyScript, WithoutWaitTextTheScopeDropsTheNextLine) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", default_settings);
    RunResult run = run_script(dir, "line 1\nwait 1\nkey Esc\nline 7\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("key script ended while waiting for a key"), std::string::npos);
}

// Here the last sweep takes real time, and the script cannot know how much. "wait text" follows
// the screen itself, so no guessed number of seconds is needed after Esc.
TEST(KeyScript, WaitTextLeavesTheScopeOnTheRealClock) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", default_settings);
    RunResult run = run_mthell({"--display", "headless", "--clock", "real", "--keys", "-"}, dir,
                               "line 1\nwait 0.3\nkey Esc\nwait text\nline 7\n", 60);
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(KeyScript, WaitGraphicsWaitsForTheScreenBehindABeep) {
    // "0 2": the 0 beeps (a delay, the system waits there in text mode), then the 2 in the
    // stream opens the waterfall. A snap without the wait shows the menu during the beep.
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", default_settings);
    RunResult run = run_script(dir, "line 0 2\nsnap beep\nwait graphics\nsnap fall\nkey Esc\n"
                                    "wait text\nline 7\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // The ending of a snap's file tells the mode it was taken in: .txt for the text screen, .png
    // for graphics. One of each shows that the wait lay between them.
    EXPECT_TRUE(file_exists(dir + "/beep.txt"));
    EXPECT_TRUE(file_exists(dir + "/fall.png"));
    EXPECT_FALSE(file_exists(dir + "/fall.txt")); // graphics mode: no text screen
}

TEST(KeyScript, WaitScreenWaitsForTheTextWithItsBlanks) {
    // At the first start the prompt shows; after the waterfall the menu's own text is back
    // (while the waterfall runs, the text cells still hold the menu, but are not shown).
    std::string dir = temp_dir();
    // The directory has no settings, so the prompt is the first screen to wait for. The five
    // blanks before its colon have to be in the script as they are on the screen.
    RunResult run =
        run_script(dir, "wait screen Input Call Sign (figs, Lets or '/')     :\nline g4abc\n"
                        "line 2\nwait 1\nkey Esc\nwait screen Enter n <ret> :\nsnap menu\n"
                        "line 7\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // This file also proves the second wait: had it been satisfied by the hidden text cells while
    // the waterfall still ran, the snap would have been a picture and there would be no menu.txt.
    auto menu = lines_of(read_file(dir + "/menu.txt"));
    ASSERT_EQ(menu.size(), 25u);
    EXPECT_EQ(menu[11], "Enter n <ret> :");
}

// A script whose wait can never be met, with the complaint that ends it and the moment at which it
// does.
struct GiveUpCase {
    const char *name;
    std::string script; // settings are in place: the menu is the first screen
    std::string message;
    // Counted from the start of the run, not of the wait: a wait begun at 5 s gives up at 65.
    double at_seconds; // run time when the run ends
};

void PrintTo(const GiveUpCase &c, std::ostream *os) {
    *os << c.name;
}

class WaitGivesUp : public ::testing::TestWithParam<GiveUpCase> {};

// A minute of waiting costs next to nothing on the virtual clock, so the full limit can be tested
// for every row.
TEST_P(WaitGivesUp, AfterSixtySecondsWithStatusThreeNamingCommandAndLine) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", default_settings);
    RunResult run = run_script(dir, GetParam().script, {"--trace", "t.txt"});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The trace gives the end of the run even though it failed. The tolerance of 0.1 s is far
    // below the 5 s that set the last case apart from the others.
    EXPECT_NEAR(exit_time(read_file(dir + "/t.txt")), GetParam().at_seconds, 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, WaitGivesUp,
    ::testing::Values(
        GiveUpCase{"text_while_the_waterfall_runs", "line 2\nwait text\nline 7\n",
                   "key script line 2: \"wait text\" gave up after 60 s", 60},
        GiveUpCase{"graphics_at_the_menu", "wait graphics\nline 7\n",
                   "key script line 1: \"wait graphics\" gave up after 60 s", 60},
        GiveUpCase{"screen_text_never_shown", "# the menu\n\nwait screen NOPE\n",
                   "key script line 3: \"wait screen NOPE\" gave up after 60 s", 60},
        // The text is taken exactly: a second blank and another case are not on the screen.
        GiveUpCase{"screen_text_with_leading_blank", "wait screen  Enter n <ret>\n",
                   "key script line 1: \"wait screen  Enter n <ret>\" gave up after 60 s", 60},
        GiveUpCase{"screen_text_in_other_case", "wait screen enter n <ret>\n",
                   "key script line 1: \"wait screen enter n <ret>\" gave up after 60 s", 60},
        // The minute counts from when the wait began.
        GiveUpCase{"counted_from_the_start_of_the_wait", "wait 5\nwait graphics\n",
                   "key script line 2: \"wait graphics\" gave up after 60 s", 65}),
    [](const auto &info) { return std::string(info.param.name); });

// A script with a fault that can be seen by reading it, and a part of the message that must name
// its line.
struct BadScriptCase {
    const char *name;
    std::string script;
    std::string message;
};

void PrintTo(const BadScriptCase &c, std::ostream *os) {
    *os << c.name;
}

class BadScriptLines : public ::testing::TestWithParam<BadScriptCase> {};

// As no settings are written, a DEFAULT.TXT found afterwards would mean that the program had
// started. Good lines before the faulty one, such as the call sign, must not be typed either.
TEST_P(BadScriptLines, RefusedWithStatusTwoBeforeAnythingStarts) {
    std::string dir = temp_dir();
    RunResult run = run_script(dir, GetParam().script);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(file_exists(dir + "/DEFAULT.TXT"));
}

// Blanks alone are no text to wait for, however many. 81 characters are one more than the 80
// columns of a row, so such a text could never be shown. "texts" is refused and not taken for
// "text", since the word must match whole.
INSTANTIATE_TEST_SUITE_P(
    Waits, BadScriptLines,
    ::testing::Values(
        BadScriptCase{"screen_without_text", "line g4abc\nwait screen\nline 7\n",
                      "line 2: wait screen needs the text to wait for"},
        BadScriptCase{"screen_with_only_blanks", "line g4abc\n\nwait screen   \n",
                      "line 3: wait screen needs the text to wait for"},
        BadScriptCase{"screen_text_wider_than_the_screen",
                      "wait screen " + std::string(81, 'x') + "\n",
                      "line 1: wait screen text is longer than a row of the screen"},
        BadScriptCase{"unknown_wait", "wait texts\n",
                      "line 1: wait needs a number of seconds, rx-end, text, graphics or "
                      "screen TEXT, not 'texts'"},
        // On the virtual clock --rx device is silence, which is never used up.
        BadScriptCase{"rx_end_without_an_rx_input", "line 2\nwait rx-end\nkey Esc\n",
                      "key script on standard input, line 2: wait rx-end can never end: the "
                      "run has no rx input"}),
    [](const auto &info) { return std::string(info.param.name); });

// Key code 0 is what the terminal's ready test reads as no key: typed, it would stay in the
// buffer and the screen would wait behind it for ever.
INSTANTIATE_TEST_SUITE_P(
    Keys, BadScriptLines,
    ::testing::Values(
        BadScriptCase{"raw_code_zero", "line 5\nkey 0x0000\nhold\n",
                      "line 2: key code 0 ('0x0000') is what the terminal reads as no key"},
        BadScriptCase{"short_raw_code_zero", "key Esc 0x0\n",
                      "line 1: key code 0 ('0x0') is what the terminal reads as no key"},
        BadScriptCase{
            "nul_in_text", std::string("line 5\ntext cq\0cq\nhold\n", 23),
            "line 2: a NUL byte would type key code 0, which the terminal reads as no key"},
        BadScriptCase{"nul_as_a_key_name", std::string("key Esc \0\n", 10),
                      "line 1: a NUL byte would type key code 0"}),
    [](const auto &info) { return std::string(info.param.name); });
