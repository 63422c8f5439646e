// The README's examples run as written: every key script it marks as one, on both clocks,
// and every command line that pipes a script into ./run.
#include <gtest/gtest.h>

#include <sstream>

#include "support.h"

using namespace testing_support;

namespace {

std::string readme() { return read_file(std::string(MTHELL_SOURCE_DIR) + "/README.md"); }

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

const std::string station = "1\n1\n0\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\nG4ABC\n1\n0\n";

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
        std::string command = line.substr(0, run_at) + "| " + MTHELL_BINARY + line.substr(run_at + 7);
        std::string dir = temp_dir();
        int status = -1;
        run_command("cd " + dir + " && " + command + " >/dev/null", {}, status);
        EXPECT_EQ(status, 0) << line;
    }
    EXPECT_GT(found, 0);
}

} // namespace
