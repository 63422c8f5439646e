// The README's examples run as written: every key script it marks as one, on both clocks,
// and every command line that pipes a script into ./run.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support.h"

using namespace testing_support;

namespace {

std::string readme() {
    return read_file(std::string(MTHELL_SOURCE_DIR) + "/README.md");
}

// The code blocks that follow a "<!-- key script -->" line.
std::vector<std::string> marked_scripts() {
    std::vector<std::string> scripts;
    std::istringstream in(readme());
    std::string line;
    bool marked = false, inside = false;
    std::string block;
    while (std::getline(in, line)) {
        if (inside) {
            if (line.rfind("```", 0) == 0) {
                scripts.push_back(block);
                inside = false;
            } else {
                block += line + "\n";
            }
        } else if (line == "<!-- key script -->") {
            marked = true;
        } else if (marked && line.rfind("```", 0) == 0) {
            inside = true;
            marked = false;
            block.clear();
        }
    }
    return scripts;
}

// The seconds a script spends in `wait N`.
double waited_seconds(const std::string &script) {
    std::istringstream in(script);
    std::string line;
    double total = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string command, arg;
        words >> command >> arg;
        if (command == "wait" && !arg.empty() && (std::isdigit(static_cast<unsigned char>(arg[0]))))
            total += std::stod(arg);
    }
    return total;
}

const std::string station =
    "1\n1\n0\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\nG4ABC\n1\n0\n";

TEST(Readme, MarkedKeyScriptsRunOnBothClocks) {
    std::vector<std::string> scripts = marked_scripts();
    ASSERT_FALSE(scripts.empty());
    for (const std::string &script : scripts) {
        for (const char *clock : {"virtual", "real"}) {
            if (std::string(clock) == "real" && waited_seconds(script) > 10) continue;
            std::string dir = temp_dir();
            write_file(dir + "/DEFAULT.TXT", station);
            RunResult run = run_mthell({"--display", "headless", "--clock", clock, "--keys", "-",
                                        "--rx", "demo", "--tx", "tx.wav"},
                                       dir, script);
            EXPECT_EQ(run.status, 0) << clock << " clock:\n" << script << run.err;
        }
    }
}

TEST(Readme, PipedCommandLinesRun) {
    std::istringstream in(readme());
    std::string line;
    int found = 0;
    while (std::getline(in, line)) {
        auto run_at = line.find("| ./run ");
        if (line.rfind("printf '", 0) != 0 || run_at == std::string::npos) continue;
        ++found;
        std::string command =
            line.substr(0, run_at) + "| " + MTHELL_BINARY + line.substr(run_at + 7);
        std::string dir = temp_dir();
        int status = -1;
        run_command("cd " + dir + " && " + command + " >/dev/null", {}, status);
        EXPECT_EQ(status, 0) << line;
    }
    EXPECT_GT(found, 0);
}

} // namespace

namespace {

// The JSON events the README shows: the run its marker names, and the block that follows.
struct JsonExample {
    std::vector<std::string> args;
    std::vector<std::string> lines;
};

JsonExample json_example() {
    JsonExample example;
    std::istringstream in(readme());
    const std::string marker = "<!-- json events: ";
    bool marked = false, inside = false;
    for (std::string line; std::getline(in, line);) {
        if (inside) {
            if (line.rfind("```", 0) == 0) break;
            example.lines.push_back(line);
        } else if (line.rfind(marker, 0) == 0) {
            std::istringstream words(
                line.substr(marker.size(), line.rfind(" -->") - marker.size()));
            for (std::string w; words >> w;)
                example.args.push_back(w);
            marked = true;
        } else if (marked && line.rfind("```", 0) == 0) {
            inside = true;
        }
    }
    return example;
}

// The manual page's paragraph of the JSON events for an event: the .TP whose tag names it,
// up to the next paragraph.
std::string table_row(const std::string &name) {
    std::istringstream in(read_file(std::string(MTHELL_SOURCE_DIR) + "/dist/mthell.1"));
    std::string row, previous;
    bool events = false, inside = false;
    for (std::string line; std::getline(in, line); previous = line) {
        if (line.rfind(".SH ", 0) == 0) events = line == ".SH JSON EVENTS";
        if (!events) continue;
        if (inside) {
            if (line.rfind(".TP", 0) == 0 || line.rfind(".PP", 0) == 0) return row;
            row += line + "\n";
        } else if (previous.rfind(".TP", 0) == 0) {
            std::string tag;
            for (char c : line)
                if (c != '"' && c != ',') tag += c;
            std::string unescaped;
            for (std::size_t i = 0; i < tag.size(); ++i)
                if (!(tag[i] == '\\' && i + 1 < tag.size() && tag[i + 1] == '-'))
                    unescaped += tag[i];
            std::istringstream words(unescaped);
            for (std::string w; words >> w;)
                if (w == name) inside = true;
        }
    }
    return row;
}

// The documented example is what the program writes: each event shown is written, field for
// field (a file by its name, the version as this build's); and every field of every event
// the run writes is named in that event's paragraph of the manual page.
TEST(Readme, TheJsonEventsAreAsDocumented) {
    JsonExample example = json_example();
    ASSERT_FALSE(example.args.empty());
    ASSERT_GE(example.lines.size(), 3u);
    RunResult run = run_mthell(example.args, temp_dir());
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<nlohmann::json> written;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);)
        written.push_back(nlohmann::json::parse(line));
    auto base_name = [](nlohmann::json &e) {
        if (e.contains("file"))
            e["file"] = std::filesystem::path(e["file"].get<std::string>()).filename();
        if (e.contains("version")) e["version"] = "";
    };
    for (const std::string &line : example.lines) {
        nlohmann::json shown = nlohmann::json::parse(line);
        base_name(shown);
        bool found = false;
        for (nlohmann::json e : written) {
            base_name(e);
            if (e == shown) found = true;
        }
        EXPECT_TRUE(found) << "not written: " << line << "\nwritten:\n" << run.out;
    }
    for (const nlohmann::json &e : written) {
        std::string name = e["event"];
        std::string row = table_row(name);
        ASSERT_FALSE(row.empty()) << "no row for " << name;
        for (const auto &[key, value] : e.items()) {
            if (key != "time" && key != "event") {
                EXPECT_NE(row.find("\\fB" + key + "\\fR"), std::string::npos)
                    << name << ": " << key;
            }
        }
    }
}

} // namespace
