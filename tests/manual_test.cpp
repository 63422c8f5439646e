// The manual page answers for the program: every option --help prints is documented and
// every documented option exists, every key-script command and key name the parser knows is
// in KEY SCRIPTS (and every one documented parses), the page renders without a warning, and
// the command lines of its EXAMPLES pass the program's option checking.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "platform/host/run/keyscript.h"
#include "support.h"

using namespace testing_support;

namespace {

const std::string manual_path = std::string(MTHELL_SOURCE_DIR) + "/dist/mthell.1";

std::string manual() {
    return read_file(manual_path);
}

// The source lines of one .SH section, up to the next.
std::vector<std::string> section(const std::string &name) {
    std::istringstream in(manual());
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            std::string title = line.substr(4);
            if (title.size() >= 2 && title.front() == '"')
                title = title.substr(1, title.size() - 2);
            inside = title == name;
        } else if (inside) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The tag lines of a section's .TP paragraphs.
std::vector<std::string> tags(const std::vector<std::string> &lines) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].rfind(".TP", 0) == 0) found.push_back(lines[i + 1]);
    return found;
}

// A roff line as it reads: no macro name, no font changes or quotes, \- as -.
std::string plain(std::string line) {
    if (!line.empty() && line[0] == '.') {
        std::size_t blank = line.find(' ');
        line = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    line = std::regex_replace(line, std::regex(R"(\\\(aq)"), "'");
    line = std::regex_replace(line, std::regex(R"(\\e)"), "\\");
    line = std::regex_replace(line, std::regex(R"(\\&|\\c|")"), "");
    return line;
}

std::set<std::string> long_options_in(const std::string &text) {
    std::set<std::string> names;
    std::regex option(R"((?:^|[\s,\[|])(--[a-z][a-z-]*))");
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

// Both ways: an option --help prints that the page does not document is a user left
// guessing; one the page documents that the program does not know is a broken promise.
TEST(Manual, DocumentsEveryOptionOfHelpAndNoOther) {
    RunResult help = run_mthell({"--help"}, temp_dir());
    ASSERT_EQ(help.status, 0) << help.err;
    std::set<std::string> printed;
    std::istringstream in(help.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  -", 0) != 0) continue;
        std::string column = line.substr(2, line.find(' ', 2) - 2);
        for (const std::string &name : long_options_in(column))
            printed.insert(name);
    }
    ASSERT_GT(printed.size(), 20u) << help.out;

    std::set<std::string> documented;
    for (const std::string &tag : tags(section("OPTIONS")))
        for (const std::string &name : long_options_in(plain(tag)))
            documented.insert(name);
    for (const std::string &name : printed)
        EXPECT_TRUE(documented.count(name)) << name << " is not documented in OPTIONS";
    for (const std::string &name : documented)
        EXPECT_TRUE(printed.count(name)) << name << " is documented but --help does not know it";
}

// The names the code compares a script's words with, read from its source: a command added
// there shows here without this test naming it.
std::set<std::string> compared_words(const std::string &source, const std::string &variable) {
    std::set<std::string> words;
    std::regex compared(variable + R"re( == "([a-z-]+)")re");
    for (std::sregex_iterator it(source.begin(), source.end(), compared), end; it != end; ++it)
        words.insert((*it)[1]);
    return words;
}

bool parses(const std::string &script, std::string &error) {
    host::KeyScript parsed;
    std::istringstream in(script);
    return parsed.load(in, error);
}

TEST(Manual, KeyScriptsDocumentEveryCommandAndKeyTheParserKnows) {
    std::vector<std::string> key_tags;
    for (const std::string &tag : tags(section("KEY SCRIPTS")))
        key_tags.push_back(plain(tag));
    std::set<std::string> documented; // "text", "wait rx-end", "wait screen", ...
    for (const std::string &tag : key_tags) {
        std::istringstream words(tag);
        std::string first, second;
        words >> first >> second;
        documented.insert(first);
        if (first == "wait" && !second.empty() &&
            std::islower(static_cast<unsigned char>(second[0])))
            documented.insert(first + " " + second);
    }

    std::string parser =
        read_file(std::string(MTHELL_SOURCE_DIR) + "/src/platform/host/run/keyscript.cpp");
    std::set<std::string> commands = compared_words(parser, "word");
    std::set<std::string> waits = compared_words(parser, "arg");
    for (const std::string &what : compared_words(parser, "what"))
        waits.insert(what);
    ASSERT_GE(commands.size(), 5u);
    ASSERT_GE(waits.size(), 4u);
    for (const std::string &command : commands)
        EXPECT_TRUE(documented.count(command)) << command << " is not in KEY SCRIPTS";
    for (const std::string &wait : waits)
        EXPECT_TRUE(documented.count("wait " + wait))
            << "wait " << wait << " is not in KEY SCRIPTS";

    // Each documented form, its placeholders filled in, is a script the parser takes; a word
    // it does not know is refused, so the check above means something.
    const std::vector<std::pair<std::string, std::string>> samples = {
        {"SECONDS", "2.5"}, {"TEXT", "Enter n"}, {"NAME", "Esc"}, {"PATH", "shots/menu"}};
    for (std::string form : key_tags) {
        form = std::regex_replace(form, std::regex(R"(\s*\.\.\.)"), "");
        for (const auto &[placeholder, value] : samples)
            form = std::regex_replace(form, std::regex("\\b" + placeholder + "\\b"), value);
        std::string error;
        EXPECT_TRUE(parses(form + "\n", error)) << form << ": " << error;
    }
    std::string error;
    EXPECT_FALSE(parses("press Esc\n", error));

    // Every key name of the table the parser looks names up in.
    std::string keys =
        read_file(std::string(MTHELL_SOURCE_DIR) + "/src/platform/machine/keycodes.cpp");
    std::string text;
    for (const std::string &line : section("KEY SCRIPTS"))
        text += plain(line) + "\n";
    std::string lower_text;
    for (char c : text)
        lower_text += char(std::tolower(static_cast<unsigned char>(c)));
    std::regex named(R"re(\{"([a-z+*-]+)", )re");
    int names = 0;
    for (std::sregex_iterator it(keys.begin(), keys.end(), named), end; it != end; ++it, ++names) {
        std::string name = (*it)[1];
        EXPECT_NE(lower_text.find(name), std::string::npos) << "key " << name << " is not named";
    }
    EXPECT_GT(names, 15);
}

TEST(Manual, RendersWithoutAWarning) {
    int status = -1;
    run_command("command -v groff >/dev/null", {}, status);
    if (status != 0) GTEST_SKIP() << "groff is not installed (Debian's groff-base)";
    std::string said = run_command("groff -man -ww -z " + manual_path + " 2>&1", {}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(said, "");
}

// The files the examples name, so that a run is refused for nothing but its options.
void example_station(const std::string &dir) {
    std::string script = "line 2\nhold\n";
    for (const char *name : {"send.txt", "look.txt", "grab.txt"})
        write_file(dir + "/" + name, script);
    std::string picture(153600, '\0');
    for (const char *name : {"FS0.PIX", "FS1.PIX", "FS3.PIX"})
        write_file(dir + "/" + name, picture);
    RunResult wav =
        run_mthell({"--display", "headless", "--clock", "virtual", "--keys", "-", "--tx", "cq.wav"},
                   dir, "line G4ABC\nline 5\ntext K\nhold\n");
    ASSERT_EQ(wav.status, 0) << wav.err;
    run_command("cp " + dir + "/cq.wav " + dir + "/band.wav", {}, wav.status);
    ASSERT_EQ(mkfifo((dir + "/sdr.fifo").c_str(), 0600), 0);
}

// Each example's mthell command line passes option checking. A run of the terminal is
// checked dry: --list-rigs ends the run once the options are checked, before any device,
// file or network is opened. --export runs whole, on pictures of the fixture.
TEST(Manual, ExamplesPassOptionChecking) {
    std::vector<std::string> commands;
    bool inside = false;
    for (const std::string &line : section("EXAMPLES")) {
        if (line == ".EX")
            inside = true;
        else if (line == ".EE")
            inside = false;
        else if (inside)
            commands.push_back(plain(line));
    }
    std::string dir = temp_dir();
    example_station(dir);
    int checked = 0;
    for (const std::string &command : commands) {
        std::smatch found;
        if (!std::regex_search(command, found, std::regex(R"((?:^|\| |\s)mthell(?: (.*))?$)")))
            continue;
        std::string rest = found[1];
        rest = rest.substr(0, rest.find(" |"));
        std::vector<std::string> args;
        std::istringstream words(rest);
        for (std::string word; words >> word;)
            args.push_back(word);
        bool exporting = !args.empty() && args[0] == "--export";
        if (!exporting) args.push_back("--list-rigs");
        RunResult run = run_mthell(args, dir, "");
        EXPECT_EQ(run.status, 0) << command << "\n" << run.err;
        EXPECT_EQ(run.err.find("see mthell --help"), std::string::npos) << command << "\n"
                                                                        << run.err;
        ++checked;
    }
    EXPECT_GT(checked, 15);
}

} // namespace
