// The installed program: what `cmake --install` puts where, that each installed file works
// where it lies (the manual page, the ready DEFAULT.TXT, the systemd units, the program run
// from elsewhere), the bash completion, and the Debian package cpack makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "shell/settings.h"
#include "support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Goes by the exit status of the shell's own lookup and discards its output. The name enters the
// command unquoted, so it must be a plain program name without blanks or shell characters. The
// tests use this to skip checks whose tools the host lacks.
bool have(const std::string &program) {
    int status = 0;
    run_command("command -v " + program + " >/dev/null 2>&1", {}, status);
    return status == 0;
}

// One word for sh -c: in single quotes.
std::string sh_word(const std::string &s) {
    // A single quote can't be escaped inside single quotes, so each one closes the word, adds \'
    // and opens it again: it's becomes 'it'\''s'. The result can be quoted again, which complete()
    // relies on when it puts quoted paths into a script that is itself one quoted word.
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Thirteen lines in the order getdefaults() reads them, from decim down to dispupdown. The six
// decimals matter, because the text is compared byte for byte with what savefoursettings() writes.
const std::string ready_defaults =
    "1\n2\n1\n0\n512\n2.800000\n3.000000\n0.000100\n0.000000\n1\nX\n2\n0\n";

// The build installed once into a prefix of its own, for every test of the suite.
class Installed : public ::testing::Test {
  protected:
    // Static, because the install runs before any test object exists and each test gets an object
    // of its own. The tests share this one tree, so they should only read it and do their writing
    // in other directories.
    static std::string prefix;
    static std::string install_output;
    static int install_status;

    // Only records the result here; SetUp() judges it for each test. Error output is captured with
    // the rest, so a failed install can be explained in the message.
    static void SetUpTestSuite() {
        prefix = temp_dir() + "/prefix";
        install_output = run_command("cmake --install " + sh_word(MTHELL_BINARY_DIR) +
                                         " --prefix " + sh_word(prefix) + " 2>&1",
                                     {}, install_status);
    }
    // The prefix is a subdirectory of the temporary directory, so the parent is removed; removing
    // the prefix alone would leave the parent behind.
    static void TearDownTestSuite() { fs::remove_all(fs::path(prefix).parent_path()); }
    // A fatal failure in SetUp() keeps googletest from running the test's body, so the tests can
    // count on a complete tree.
    void SetUp() override { ASSERT_EQ(install_status, 0) << install_output; }

    static std::string doc() { return prefix + "/share/doc/mthell"; }
};
std::string Installed::prefix;
std::string Installed::install_output;
// Starts as a failure, so an install that never ran can't pass for one that succeeded.
int Installed::install_status = -1;

TEST_F(Installed, TreeHoldsTheProgramsFilesAndNothingElse) {
    // path -> mode
    std::map<std::string, unsigned> got;
    // Visits directories as well as files, so an unexpected empty directory also shows up as a
    // difference. The prefix itself isn't visited.
    for (const auto &e : fs::recursive_directory_iterator(prefix)) {
        // lstat describes a symbolic link itself and not its target, so a link in place of a file
        // shows up by its own mode.
        struct stat st;
        ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
        // Paths relative to the prefix make the keys independent of the temporary directory's
        // name. The mask keeps the setuid, setgid and sticky bits along with the permissions, so
        // one of those set by mistake fails too.
        got[fs::relative(e.path(), prefix).string()] = st.st_mode & 07777;
    }
    const std::map<std::string, unsigned> want = {
        {"bin", 0755},
        {"bin/mthell", 0755},
        {"share", 0755},
        {"share/bash-completion", 0755},
        {"share/bash-completion/completions", 0755},
        {"share/bash-completion/completions/mthell", 0644},
        {"share/doc", 0755},
        {"share/doc/mthell", 0755},
        {"share/doc/mthell/DEFAULT.TXT", 0644},
        {"share/doc/mthell/LICENSE", 0644},
        {"share/doc/mthell/README.md", 0644},
        {"share/doc/mthell/copyright", 0644},
        {"share/doc/mthell/examples", 0755},
        {"share/doc/mthell/examples/mthell-grabber.service", 0644},
        {"share/doc/mthell/examples/mthell-grabber.user.service", 0644},
        {"share/man", 0755},
        {"share/man/man1", 0755},
        {"share/man/man1/mthell.1.gz", 0644},
    };
    // Comparing whole maps catches a missing file, an extra one and a wrong mode alike. A newly
    // installed file has to be added to the list above.
    EXPECT_EQ(got, want);
    EXPECT_EQ(read_file(doc() + "/README.md"), read_file(MTHELL_SOURCE_DIR "/README.md"));
    std::string license = read_file(doc() + "/LICENSE");
    EXPECT_NE(license.find("GNU GENERAL PUBLIC LICENSE"), std::string::npos);
    EXPECT_NE(license.find("Version 3, 29 June 2007"), std::string::npos);
    EXPECT_NE(read_file(doc() + "/copyright").find("License: GPL-3.0-or-later"), std::string::npos);
}

TEST_F(Installed, ManPageRendersWithoutWarning) {
    if (!have("groff")) GTEST_SKIP() << "groff is not installed (Debian's groff-base)";
    int status = 0;
    // With -z groff formats the page but prints nothing, and -ww turns on all its warnings, so
    // whatever text comes back is a complaint. The status is groff's, the last command of the
    // pipeline.
    std::string said = run_command("gzip -dc " + sh_word(prefix + "/share/man/man1/mthell.1.gz") +
                                       " | groff -man -Tutf8 -ww -z 2>&1",
                                   {}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(said, "");
    // Compressed without a name or a time in its header, so every build gives the same file.
    std::string gz = read_file(prefix + "/share/man/man1/mthell.1.gz");
    // A gzip header has ten fixed bytes: byte 3 holds the flags, where 0x08 says a file name
    // follows, and bytes 4 to 7 hold the time. The size is asserted first so that the indexing
    // below stays in range.
    ASSERT_GE(gz.size(), 10u);
    EXPECT_EQ(gz[3] & 0x08, 0) << "the gzip header names a file";
    EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << "the gzip header holds a time";
}

TEST_F(Installed, ReadyDefaultsGiveTheReadmesValues) {
    std::string text = read_file(doc() + "/DEFAULT.TXT");
    EXPECT_EQ(text, ready_defaults);
    // As the README's section shows it.
    std::string readme = read_file(MTHELL_SOURCE_DIR "/README.md");
    auto at = readme.find("### A ready DEFAULT.TXT for reception");
    ASSERT_NE(at, std::string::npos);
    // Finds the first bare fence after the heading, and the block's text starts four characters
    // on, past the three backquotes and the newline. The opening fence must therefore carry no
    // language name, or the search would run on to the closing one.
    auto block = readme.find("```\n", at);
    ASSERT_NE(block, std::string::npos);
    EXPECT_EQ(readme.substr(block + 4, text.size()), text);

    // The reader takes every value as written: nothing corrected, so a save gives the same.
    fresh_machine();
    std::string dir = temp_dir();
    // The settings are read and saved under a bare file name, so the working directory decides
    // which file is used. The change holds for the whole process, which is why the commands run
    // later change to their own directory first.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    write_file("DEFAULT.TXT", text);
    getdefaults();
    EXPECT_EQ(decim, 1);
    EXPECT_EQ(windowtype, 2);
    EXPECT_EQ(lg, 1);
    EXPECT_EQ(grey, 0);
    EXPECT_EQ(nsamples, 512);
    // The reals are compared with a few units of rounding allowed, since values such as 2.8 have
    // no exact binary form.
    EXPECT_FLOAT_EQ(logslope, 2.8f);
    EXPECT_FLOAT_EQ(logbg, 3.0f);
    EXPECT_FLOAT_EQ(slope, 0.0001f);
    EXPECT_FLOAT_EQ(bg, 0.0f);
    EXPECT_EQ(botty, 1);
    EXPECT_STREQ(callsign, "X");
    EXPECT_EQ(arrayfac, 2);
    EXPECT_EQ(dispupdown, 0);
    // Writes over the file just read, so the comparison after it covers the format and order of
    // all the lines, not only the values.
    savefoursettings();
    EXPECT_EQ(read_file("DEFAULT.TXT"), text);

    // The installed program, started on it: it asks for the call sign, the waterfall runs
    // on the file's settings, and leaving it keeps them, with nothing said.
    std::string station = temp_dir();
    write_file(station + "/DEFAULT.TXT", text);
    // The first line answers the call sign question, and the waits keep later keys from arriving
    // before the screen they are meant for. The virtual clock lets the timed wait pass without
    // tying it to real time.
    write_file(station + "/keys.txt",
               "line G4ABC\nline 2\nwait graphics\nwait 5\nkey Esc\nwait text\nline 7\n");
    int status = 0;
    std::string out =
        run_command("cd " + sh_word(station) + " && " + sh_word(prefix + "/bin/mthell") +
                        " --display headless --clock virtual --keys keys.txt --rx demo --tx none"
                        " --speaker none 2>err.txt >/dev/null",
                    {}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(station + "/err.txt"), "");
    std::string kept = text;
    // The newlines on both sides make the match a whole line holding only X. The end
    // "1\nX\n2\n0\n" becomes "1\nG4ABC\n2\n0\n", so every other setting has to come through the
    // run unchanged.
    kept.replace(kept.find("\nX\n"), 3, "\nG4ABC\n");
    EXPECT_EQ(read_file(station + "/DEFAULT.TXT"), kept);
}

TEST_F(Installed, UnitsNameTheInstalledProgramAndVerify) {
    for (const char *unit : {"mthell-grabber.service", "mthell-grabber.user.service"}) {
        SCOPED_TRACE(unit);
        std::string path = doc() + "/examples/" + unit;
        std::string text = read_file(path);
        // The path must be the one chosen at install time, so the unit has to be filled in with
        // the actual prefix and not a fixed directory.
        EXPECT_NE(text.find("ExecStart=" + prefix + "/bin/mthell --display headless --keys - "),
                  std::string::npos);
        // Looks for the character anywhere, so a unit can't contain an @ for another purpose, not
        // even in a comment, without failing here.
        EXPECT_EQ(text.find("@"), std::string::npos) << "a placeholder left in the unit";
        for (const char *part : {"--tx none", "--grab 10", "--png-dir ", "StandardInputText=line 2",
                                 "StandardInputText=hold"})
            EXPECT_NE(text.find(part), std::string::npos) << part;
        // Leaves out only the verification; the text checks above have already run for this unit,
        // and the loop goes on to the next.
        if (!have("systemd-analyze")) continue;
        // Every complaint (an unknown key, a bad value) is only a warning to systemd: the
        // unit must draw none.
        bool user = std::string(unit).find(".user.") != std::string::npos;
        // A user manager expects a runtime directory, which a build host or container may not
        // provide, so each unit gets a private one, open to its owner alone.
        std::string runtime = temp_dir();
        chmod(runtime.c_str(), 0700);
        int status = 0;
        std::string said =
            run_command("XDG_RUNTIME_DIR=" + sh_word(runtime) + " systemd-analyze" +
                            (user ? " --user" : "") + " verify " + sh_word(path) + " 2>&1",
                        {}, status);
        EXPECT_EQ(status, 0) << said;
        EXPECT_EQ(said, "");
    }
}

TEST_F(Installed, ProgramRunsItsDemoFromAnotherDirectory) {
    std::string elsewhere = temp_dir();
    int status = 0;
    std::string out =
        run_command("cd " + sh_word(elsewhere) + " && " + sh_word(prefix + "/bin/mthell") +
                        " --demo --display headless 2>&1",
                    {}, status);
    EXPECT_EQ(status, 0) << out;
    // The demo puts its output under the directory it was started in, so the picture's place shows
    // that the run used that directory.
    EXPECT_TRUE(file_exists(elsewhere + "/mthell-demo/demo.png")) << out;
}

// ---- The bash completion, sourced from the tree and run as bash runs it.

// mthell's long options as its --help lists them.
std::set<std::string> help_options() {
    RunResult r = run_mthell({"--help"}, temp_dir());
    std::set<std::string> options;
    // An option's line starts with exactly two blanks, then perhaps "-h,". From "  -h,--help" the
    // second group takes "--help". Description lines indented further don't match, and the name
    // ends at the first character that is neither a small letter nor a hyphen.
    std::regex option_line("^  (-h,)?(--[a-z][a-z-]*)");
    for (const std::string &line : lines_of(r.out)) {
        std::smatch m;
        if (std::regex_search(line, m, option_line)) options.insert(m[2]);
    }
    return options;
}

const std::string completion_file = MTHELL_SOURCE_DIR "/dist/completion/mthell.bash";

TEST(Completion, OptionsAreThoseOfHelpBothWays) {
    std::set<std::string> help = help_options();
    // If the help's layout changes so that the pattern finds little, the test stops here and
    // doesn't report a long, misleading difference between the sets.
    ASSERT_GT(help.size(), 20u);
    int status = 0;
    // The two variables are left unquoted on purpose: bash splits them into words, and printf
    // repeats its format for each, giving one option a line.
    std::string listed =
        run_command("bash -c " + sh_word("source " + sh_word(completion_file) +
                                         " && printf '%s\\n' $_mthell_flags $_mthell_valued"),
                    {}, status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> words = lines_of(listed);
    std::set<std::string> script(words.begin(), words.end());
    // The set drops repeats, so a smaller size than the list's means an option appears twice,
    // within one variable or across both.
    EXPECT_EQ(script.size(), words.size()) << "an option listed twice";
    EXPECT_EQ(script, help);
}

struct CompletionCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    // COMP_WORDS after "mthell", as bash splits them (':' and '=' are words of their own);
    // the last is the word completed.
    std::vector<std::string> words;
    std::vector<std::string> want; // COMPREPLY, in any order
};

// googletest finds this by its name and argument type and uses it in failure messages, where it
// would otherwise print the object's raw bytes.
void PrintTo(const CompletionCase &c, std::ostream *os) {
    *os << c.name;
}

// What `mthell --list-devices` prints on a host with a sound server.
const char *fake_devices = R"(audio driver: pulseaudio
capture devices (--rx device:N or device:NAME):
  default: USB Audio CODEC Analog Stereo
  1: Monitor of Built-in Audio  (48000 Hz)
  2: USB Audio CODEC Analog Stereo  (48000 Hz)
playback devices (--tx device:N or device:NAME):
  default: Built-in Audio
  1: Built-in Audio  (48000 Hz)
  2: USB Audio CODEC: Line Out
)";

// COMPREPLY for the words, in a directory holding "a b.wav", "rec.wav" and "pngs/", with
// program (a script) first on PATH as mthell.
std::vector<std::string> complete(const std::vector<std::string> &after, const std::string &program,
                                  int &status) {
    std::string dir = temp_dir();
    write_file(dir + "/a b.wav", "");
    write_file(dir + "/rec.wav", "");
    fs::create_directory(dir + "/pngs");
    // The program gets a directory apart from the sample files; otherwise it would turn up among
    // the file names offered.
    std::string bin = temp_dir();
    write_file(bin + "/mthell", program);
    chmod((bin + "/mthell").c_str(), 0755);

    std::vector<std::string> words = {"mthell"};
    words.insert(words.end(), after.begin(), after.end());
    std::string array, line;
    for (std::size_t i = 0; i < words.size(); ++i) {
        array += " " + sh_word(words[i]);
        // Rebuilds the line as typed: a blank goes between words, except beside a ':' or '='. The
        // words --rx, device and ':' give "mthell --rx device:", and an empty last word after
        // --display leaves the line ending in a blank.
        bool glued = i > 0 && (words[i] == ":" || words[i] == "=" || words[i - 1] == ":" ||
                               words[i - 1] == "=");
        line += (i == 0 || glued ? "" : " ") + words[i];
    }
    // Sets what bash sets before it calls a completion function. The index counts from mthell at
    // 0, so four words give 3, and the cursor stands at the line's end. The steps are joined by
    // &&, so a failure in any of them, the function included, reaches status.
    std::string script = "cd " + sh_word(dir) + " && source " + sh_word(completion_file) +
                         " && COMP_WORDS=(" + array + ")" +
                         " && COMP_CWORD=" + std::to_string(words.size() - 1) +
                         " && COMP_LINE=" + sh_word(line) + " && COMP_POINT=${#COMP_LINE}" +
                         " && _mthell mthell && printf '%s\\n' \"${COMPREPLY[@]}\"";
    // The test's directory comes first so that its mthell is the one found; the old PATH stays
    // behind it for the ordinary commands the scripts need.
    std::string out = run_command("bash -c " + sh_word(script),
                                  {"PATH=" + bin + ":" + std::getenv("PATH")}, status);
    std::vector<std::string> reply = lines_of(out);
    // With an empty COMPREPLY printf still prints one empty line, which must not count as a reply.
    reply.erase(std::remove(reply.begin(), reply.end(), ""), reply.end());
    std::sort(reply.begin(), reply.end());
    fs::remove_all(dir);
    fs::remove_all(bin);
    return reply;
}

class CompletionTable : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(CompletionTable, GivesTheseReplies) {
    int status = 0;
    // The script prints the same list whatever its arguments are. The quoted EOF keeps the shell
    // from expanding anything in the list, and the list ends in a newline, so the closing EOF
    // stands on a line of its own.
    std::vector<std::string> got = complete(
        GetParam().words, std::string("#!/bin/sh\ncat <<'EOF'\n") + fake_devices + "EOF\n", status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> want = GetParam().want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

// Backslashes in the words are part of what the user typed. A reply replaces only the last word:
// after "device" and ':' it holds the name alone, but inside open quotes it must repeat "device:".
// A device listed both as default and under a number is expected once, without its rate.
INSTANTIATE_TEST_SUITE_P(
    Lines, CompletionTable,
    ::testing::Values(
        CompletionCase{"long_options", {"--di"}, {"--dial", "--display"}},
        CompletionCase{"options_after_a_flag", {"--utc", "--gr"}, {"--grab", "--grey"}},
        CompletionCase{"no_option_for_a_bare_word", {"--grey", "x"}, {}},
        CompletionCase{"display_values", {"--display", ""}, {"sdl", "headless"}},
        CompletionCase{"clock_value", {"--clock", "v"}, {"virtual"}},
        CompletionCase{"value_after_equals", {"--display", "=", "h"}, {"headless"}},
        CompletionCase{"speaker_values", {"--speaker", ""}, {"none", "device", "device:"}},
        CompletionCase{"card_value", {"--card", "n"}, {"none"}},
        CompletionCase{"free_text_gets_nothing", {"--watch", ""}, {}},
        CompletionCase{"tx_values_and_files",
                       {"--tx", ""},
                       {"none", "device", "device:", "-", "a b.wav", "rec.wav", "pngs"}},
        CompletionCase{"rx_values", {"--rx", "d"}, {"demo", "device", "device:"}},
        CompletionCase{"rx_udp", {"--rx", "u"}, {"udp:"}},
        // Device names come after the break bash makes at ':', quoted as the shell needs.
        CompletionCase{
            "rx_device_names",
            {"--rx", "device", ":"},
            {"Monitor\\ of\\ Built-in\\ Audio", "USB\\ Audio\\ CODEC\\ Analog\\ Stereo"}},
        CompletionCase{"rx_device_name_with_an_escaped_blank",
                       {"--rx", "device", ":", "USB\\ A"},
                       {"USB\\ Audio\\ CODEC\\ Analog\\ Stereo"}},
        // Within a quote the user opened (one word to bash), the name goes as it is.
        CompletionCase{"rx_device_name_in_open_quotes",
                       {"--rx", "\"device:US"},
                       {"device:USB Audio CODEC Analog Stereo"}},
        CompletionCase{"tx_device_names_are_playback_ones",
                       {"--tx", "device", ":", "U"},
                       {"USB\\ Audio\\ CODEC:\\ Line\\ Out"}},
        CompletionCase{"device_name_holding_a_colon",
                       {"--tx", "device", ":", "USB\\ Audio\\ CODEC", ":", "\\ L"},
                       {"\\ Line\\ Out"}},
        CompletionCase{
            "speaker_device_names", {"--speaker", "device", ":", "B"}, {"Built-in\\ Audio"}},
        CompletionCase{"key_script_files", {"--keys", ""}, {"-", "a b.wav", "rec.wav", "pngs"}},
        CompletionCase{"record_files", {"--record", "r"}, {"rec.wav"}},
        CompletionCase{"transcript_files", {"--transcript", "a"}, {"a b.wav"}},
        CompletionCase{"png_dir_directories", {"--png-dir", ""}, {"pngs"}},
        CompletionCase{"export_takes_several_files", {"--export", "a b.wav", "r"}, {"rec.wav"}},
        CompletionCase{"ptt_values", {"--ptt", ""}, {"serial:", "rig"}},
        CompletionCase{"ptt_serial_port", {"--ptt", "serial", ":", "re"}, {"rec.wav:"}},
        CompletionCase{
            "ptt_serial_line", {"--ptt", "serial", ":", "/dev/ttyS0", ":", ""}, {"rts", "dtr"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Completion, DeviceNamesNeverWaitForAHungProgram) {
    int status = 0;
    // With exec the sleep takes over the script's process, so no shell remains between it and the
    // completion. It prints no device list, so an empty reply with status 0 is the right answer.
    std::vector<std::string> got =
        complete({"--rx", "device", ":"}, "#!/bin/sh\nexec sleep 20\n", status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(got.empty());
}

// ---- The Debian package: made only by the plain build, as it takes a few seconds.
#ifdef MTHELL_PACKAGE_TEST
TEST(Package, DebDependsOnItsLibrariesAndLintianFindsNoError) {
    if (!have("cpack") || !have("dpkg-deb") || !have("dpkg-shlibdeps"))
        GTEST_SKIP() << "cpack, dpkg-deb or dpkg-shlibdeps is missing";
    std::string out = temp_dir();
    int status = 0;
    // Takes the configuration from the build tree but writes the package to a temporary directory,
    // leaving the build tree's own packages out of the search below.
    std::string said =
        run_command("cpack -G DEB -B " + sh_word(out) + " --config " +
                        sh_word(std::string(MTHELL_BINARY_DIR) + "/CPackConfig.cmake") + " 2>&1",
                    {}, status);
    ASSERT_EQ(status, 0) << said;
    std::string deb;
    for (const auto &e : fs::directory_iterator(out))
        if (e.path().extension() == ".deb") deb = e.path().string();
    ASSERT_FALSE(deb.empty()) << said;
    EXPECT_TRUE(std::regex_match(fs::path(deb).filename().string(),
                                 std::regex("mthell_" MTHELL_VERSION "_[a-z0-9]+\\.deb")))
        << deb;

    std::string info = run_command("dpkg-deb -I " + sh_word(deb), {}, status);
    ASSERT_EQ(status, 0);
    std::smatch m;
    // dpkg-deb indents each control field by one blank, so the newline and blank tie the match to
    // the start of the field and keep out Pre-Depends.
    ASSERT_TRUE(std::regex_search(info, m, std::regex("\n Depends: ([^\n]*)")));
    // Copied out because m only points into the searched text and is used again for the file list
    // below.
    std::string depends = m[1];
    // Most of these are only the beginnings of package names, since Debian puts a library's ABI
    // number in its package name and that differs between releases.
    for (const char *lib : {"libhamlib", "libsndfile1", "libsoxr", "libpng16", "libmosquitto",
                            "libwebsockets", "libstdc++6", "libc6"})
        EXPECT_NE(depends.find(lib), std::string::npos) << lib << " not in " << depends;
    EXPECT_NE(info.find("\n Recommends: libsdl2-2.0-0\n"), std::string::npos) << info;
    EXPECT_NE(info.find("\n Section: hamradio\n"), std::string::npos) << info;
    EXPECT_NE(info.find("\n Maintainer: "), std::string::npos) << info;

    std::string files = run_command("dpkg-deb -c " + sh_word(deb), {}, status);
    ASSERT_EQ(status, 0);
    std::set<std::string> paths;
    // Reads a listing line as type, nine permission letters, owner, size, date, time and path. A
    // line with another owner or a setuid bit doesn't match at all, and the assertion below stops
    // the test there.
    std::regex entry("^([-dl])([rwx-]{9}) root/root +[0-9]+ [-0-9]+ [0-9:]+ \\./(.*)$");
    for (const std::string &line : lines_of(files)) {
        ASSERT_TRUE(std::regex_match(line, m, entry)) << "not root's: " << line;
        std::string path = m[3];
        // The archive's root is listed as "./", which leaves an empty path.
        if (path.empty()) continue;
        EXPECT_EQ(path.rfind("usr/", 0), 0u) << path;
        // Directories and the program itself are to be 0755, everything else 0644. A symbolic link
        // would fail here, as it is listed with all its permission bits set.
        bool exec = m[1] == "d" || path == "usr/bin/mthell";
        EXPECT_EQ(m[2], exec ? "rwxr-xr-x" : "rw-r--r--") << path;
        paths.insert(path);
    }
    // The package also carries a changelog.gz, which the plain install tree doesn't have.
    for (const char *path : {"usr/bin/mthell", "usr/share/man/man1/mthell.1.gz",
                             "usr/share/bash-completion/completions/mthell",
                             "usr/share/doc/mthell/copyright", "usr/share/doc/mthell/changelog.gz",
                             "usr/share/doc/mthell/examples/mthell-grabber.service"})
        EXPECT_EQ(paths.count(path), 1u) << path;
    // Streams this one file out of the package without unpacking it. The packaged unit must name
    // /usr/bin, whatever prefix the build was configured with.
    std::string unit =
        run_command("dpkg-deb --fsys-tarfile " + sh_word(deb) +
                        " | tar -xO ./usr/share/doc/mthell/examples/mthell-grabber.service",
                    {}, status);
    EXPECT_NE(unit.find("ExecStart=/usr/bin/mthell "), std::string::npos);
    std::string kind = run_command("dpkg-deb --fsys-tarfile " + sh_word(deb) +
                                       " | tar -xO ./usr/bin/mthell | file -",
                                   {}, status);
    if (kind.find("ELF") != std::string::npos) {
        // The comma matters: for a program with its symbols, file says ", not stripped", which
        // doesn't contain ", stripped".
        EXPECT_NE(kind.find(", stripped"), std::string::npos) << kind;
    }

    // The checks above have already run by now, so a failure among them still counts although the
    // test ends here.
    if (!have("lintian")) GTEST_SKIP() << "lintian is not installed";
    std::string tags = run_command("lintian --allow-root " + sh_word(deb) + " 2>&1", {}, status);
    // Only lines marked as errors fail the test; warnings and lintian's exit status don't.
    for (const std::string &line : lines_of(tags))
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    fs::remove_all(out);
}
#endif

} // namespace
