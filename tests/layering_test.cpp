// The platform's layers: the virtual machine (platform/machine/) and the services
// (platform/*.h, *.cpp) reach the host only through the machine's ports, which the host
// installs at boot. None of their files includes a header of platform/host/ or names the
// host's namespace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path src = fs::path(MTHELL_SOURCE_DIR) / "src";

// The line reaches into the host: it includes a header of platform/host/ (from src/, or
// relative to the including file), or names the host's namespace outside a comment.
bool reaches_host(const std::string &line) {
    static const std::regex include(R"(^\s*#\s*include\s*["<]([^">]*)[">])");
    static const std::regex host_namespace(R"((^|[^\w:])host\s*::|namespace\s+host\b)");
    std::smatch m;
    if (std::regex_search(line, m, include)) {
        std::string path = m[1];
        return path.rfind("host/", 0) == 0 || path.find("/host/") != std::string::npos;
    }
    std::string code = line.substr(0, line.find("//"));
    return std::regex_search(code, host_namespace);
}

// The files of the machine and of the services, as paths from src/.
std::vector<fs::path> machine_and_service_files() {
    std::vector<fs::path> files;
    auto source = [](const fs::path &p) {
        return p.extension() == ".h" || p.extension() == ".cpp";
    };
    for (const auto &e : fs::recursive_directory_iterator(src / "platform" / "machine"))
        if (e.is_regular_file() && source(e.path())) files.push_back(e.path());
    for (const auto &e : fs::directory_iterator(src / "platform"))
        if (e.is_regular_file() && source(e.path())) files.push_back(e.path());
    for (fs::path &f : files)
        f = f.lexically_relative(src);
    return files;
}

TEST(Layering, LinesThatReachIntoTheHost) {
    struct Case {
        const char *line;
        bool reaches;
    } cases[] = {
        {"#include \"platform/host/base/trace.h\"", true},
        {"#include <platform/host/audio/audio.h>", true},
        {"  #  include \"platform/host/display/console_copy.h\"", true},
        {"#include \"host/run/stop.h\"", true},
        {"#include \"../host/pictures/saved_pictures.h\"", true},
        {"    host::trace(\"beep\", \"%u\", frequency_hz);", true},
        {"void picturesaved(const char *name) { host::picture_saved(name); }", true},
        {"namespace host {", true},
        {"#include \"platform/machine/events.h\"", false},
        {"#include \"platform/machine/audio_ports.h\"", false},
        {"#include <cstdio>", false},
        {"    machine::event(\"graphics-on\");", false},
        {"// what the host's backends connect to: see host::open_capture", false},
        {"    bool headless = true; // no host window", false},
        {"    ghost::x = 1;", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(reaches_host(c.line), c.reaches) << c.line;
}

TEST(Layering, MachineAndServicesReachTheHostOnlyThroughPorts) {
    std::vector<fs::path> files = machine_and_service_files();
    std::set<std::string> scanned;
    std::string faults;
    for (const fs::path &file : files) {
        scanned.insert(file.generic_string());
        std::ifstream in(src / file);
        ASSERT_TRUE(in) << file;
        std::string line;
        for (int n = 1; std::getline(in, line); ++n)
            if (reaches_host(line))
                faults += file.generic_string() + ":" + std::to_string(n) + ": " + line + "\n";
    }
    // The walk saw the tree: both layers' files are among those read.
    EXPECT_TRUE(scanned.count("platform/machine/sb16.h"));
    EXPECT_TRUE(scanned.count("platform/conio.cpp"));
    EXPECT_FALSE(scanned.count("platform/host/run/boot.cpp"));
    EXPECT_EQ(faults, "") << "the machine and the services use the machine's ports, not host code";
}

// The reader is a library of its own: samples in, lines out. It includes nothing of the
// platform, so it can be used and tested without a machine or a host.
TEST(Layering, ReaderIncludesNothingOfThePlatform) {
    static const std::regex include(R"(^\s*#\s*include\s*["<]([^">]*)[">])");
    std::string faults;
    int read = 0;
    for (const auto &e : fs::directory_iterator(src / "reader")) {
        if (!e.is_regular_file() || (e.path().extension() != ".h" && e.path().extension() != ".cpp"))
            continue;
        read++;
        std::ifstream in(e.path());
        std::string line;
        std::smatch m;
        for (int n = 1; std::getline(in, line); ++n)
            if (std::regex_search(line, m, include) &&
                std::string(m[1]).rfind("platform/", 0) == 0)
                faults += e.path().filename().string() + ":" + std::to_string(n) + ": " + line + "\n";
    }
    EXPECT_GT(read, 5);
    EXPECT_EQ(faults, "") << "the reader is samples in, lines out";
}

// The host reads top to bottom: its ground (base/: the trace, the exit status, the run's
// clock, priority, SDL's loading) includes nothing else of the host; the rooms above it
// (audio, display, pictures, reading, rig, outputs, web) include the ground but never the
// top of the run (run/: the boot, options, key scripts, the demo station, the stop).
TEST(Layering, HostRoomsIncludeTheGroundNotTheTop) {
    static const std::regex include(R"(^\s*#\s*include\s*["<]platform/host/([a-z_]+)/)");
    const std::set<std::string> rooms = {"audio", "display", "pictures", "reading",
                                         "rig",   "outputs", "web"};
    std::string faults;
    std::set<std::string> seen;
    for (const auto &e : fs::recursive_directory_iterator(src / "platform" / "host")) {
        if (!e.is_regular_file() || (e.path().extension() != ".h" && e.path().extension() != ".cpp"))
            continue;
        std::string room = e.path().lexically_relative(src / "platform" / "host").begin()->string();
        if (room != "base" && !rooms.count(room)) continue;
        seen.insert(room);
        std::ifstream in(e.path());
        std::string line;
        std::smatch m;
        for (int n = 1; std::getline(in, line); ++n) {
            if (!std::regex_search(line, m, include)) continue;
            std::string to = m[1];
            bool wrong = room == "base" ? to != "base" : to == "run";
            if (wrong)
                faults += e.path().lexically_relative(src).generic_string() + ":" +
                          std::to_string(n) + ": " + line + "\n";
        }
    }
    EXPECT_EQ(seen.size(), rooms.size() + 1) << "the walk saw every room";
    EXPECT_EQ(faults, "");
}

} // namespace
