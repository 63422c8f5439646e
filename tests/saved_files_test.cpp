// The terminal's own files under a kill and beside other runs: a picture or a settings save
// killed at any moment leaves the old file or the new one, never a part; runs saving in one
// directory never show another run an empty or partial DEFAULT.TXT; a temporary that a
// kill left behind is removed at the next start.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "support.h"

using namespace testing_support;

namespace {

constexpr std::size_t picture_size = 153600;
const std::string settings =
    "1\n1\n0\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\nG4ABC\n1\n0\n";

// The key script of a run on the waterfall pressing key n times, then leaving.
std::string pressing(const std::string &key, int n) {
    std::string script = "line 2\nwait graphics\n";
    for (int i = 0; i < n; i++)
        script += "key " + key + "\n";
    return script + "key Esc\nwait text\nline 7\n";
}

// Whole settings: thirteen lines, the call sign in its place.
bool whole_settings(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines.size() == 13 && text.back() == '\n' && lines[10] == "G4ABC";
}

std::vector<std::string> temporaries(const std::string &dir) {
    std::vector<std::string> found;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().find(".new-") != std::string::npos)
            found.push_back(e.path().filename().string());
    return found;
}

// Runs saving pictures (F10, all ten used so that FS9.PIX is replaced every time) or
// settings (w, the window type) killed at random moments: the file is always whole.
TEST(SavedFiles, AKillDuringSavesLeavesTheOldFileOrTheNew) {
    struct Case {
        const char *name;
        const char *key;
        const char *file;
        bool (*whole)(const std::string &);
    };
    const Case cases[] = {
        {"picture", "F10", "FS9.PIX",
         [](const std::string &s) { return s.size() == picture_size; }},
        {"settings", "w", "DEFAULT.TXT", whole_settings},
    };
    std::mt19937 random(24);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = temp_dir();
        write_file(dir + "/DEFAULT.TXT", settings);
        for (int n = 0; n < 10; n++)
            write_file(dir + "/FS" + std::to_string(n) + ".PIX", std::string(picture_size, 'Z'));
        write_file(dir + "/keys", pressing(c.key, 20000)); // more than any kill lets it press
        // What once stood at the save's fixed name changes nothing now.
        ASSERT_EQ(symlink("nowhere/file", (dir + "/DEFAULT.NEW").c_str()), 0);
        for (int kill_at : {60, 150, 250, 400, 30 + int(random() % 500)}) {
            Child run = spawn_mthell({"--display", "headless", "--clock", "virtual", "--keys",
                                      "keys", "--png-dir", "png"},
                                     dir);
            std::this_thread::sleep_for(std::chrono::milliseconds(kill_at));
            kill(run.pid, SIGKILL);
            EXPECT_EQ(wait_child(run, 10), 128 + SIGKILL) << "ended before the kill";
            EXPECT_TRUE(c.whole(read_file(dir + "/" + c.file))) << "killed at " << kill_at;
        }
        // The next start clears what the kills left.
        write_file(dir + "/exit", "line 7\n");
        RunResult next = run_mthell(
            {"--display", "headless", "--clock", "virtual", "--keys", "exit", "--png-dir", "png"},
            dir);
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_TRUE(temporaries(dir).empty()) << temporaries(dir)[0];
    }
}

// In a directory others may write, links planted at the pictures' names: the pictures
// replace them, and nothing is created or overwritten where they point.
TEST(SavedFiles, PlantedLinksAtThePicturesNamesWriteNothingElsewhere) {
    std::string dir = temp_dir(), elsewhere = temp_dir();
    write_file(dir + "/DEFAULT.TXT", settings);
    write_file(elsewhere + "/file", "kept");
    ASSERT_EQ(symlink((elsewhere + "/new").c_str(), (dir + "/FS0.PIX").c_str()), 0);
    for (int n = 1; n < 9; n++)
        write_file(dir + "/FS" + std::to_string(n) + ".PIX", std::string(picture_size, 'Z'));
    ASSERT_EQ(symlink((elsewhere + "/file").c_str(), (dir + "/FS9.PIX").c_str()), 0);
    RunResult run = run_script(dir, pressing("F10", 2), {"--png-dir", "png"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(file_exists(elsewhere + "/new"));
    EXPECT_EQ(read_file(elsewhere + "/file"), "kept");
    for (const char *name : {"/FS0.PIX", "/FS9.PIX"}) {
        struct stat st;
        ASSERT_EQ(lstat((dir + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(std::size_t(st.st_size), picture_size) << name;
    }
}

// Only what a kill can have left is removed at start: the terminal's own names with the
// save's mark, regular files. Anything else standing beside them stays.
TEST(SavedFiles, TheStartRemovesOnlyTheSavesOwnLeftovers) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", settings);
    for (const char *gone : {"DEFAULT.TXT.new-a1B2c3", "FS0.PIX.new-Zz9Yy8", "FS9.PIX.new-000000"})
        write_file(dir + "/" + gone, "left by a kill");
    for (const char *kept :
         {"FS0.PIX.new-toolong", "notes.new-abcdef", "FS10.PIX.new-abcdef", "FS1.PIX.new-ab.def"})
        write_file(dir + "/" + kept, "not ours");
    ASSERT_EQ(mkdir((dir + "/FS2.PIX.new-dirdir").c_str(), 0755), 0);
    RunResult run = run_script(dir, "line 7\n");
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> left = temporaries(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"FS0.PIX.new-toolong", "FS1.PIX.new-ab.def",
                                              "FS10.PIX.new-abcdef", "FS2.PIX.new-dirdir",
                                              "notes.new-abcdef"}));
}

// Three runs saving their settings in one directory as fast as keys go, beside fresh starts
// and a reader: every read finds whole settings, and no saver is told it cannot save.
TEST(SavedFiles, RunsSavingInOneDirectoryNeverShowAnEmptyFile) {
    std::string dir = temp_dir();
    write_file(dir + "/DEFAULT.TXT", settings);
    write_file(dir + "/keys", pressing("w", 1500));
    write_file(dir + "/exit", "line 7\n");
    std::vector<Child> savers;
    for (int i = 0; i < 3; i++) {
        std::string own = dir + "/saver" + std::to_string(i);
        ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
        savers.push_back(spawn_mthell(
            {"--display", "headless", "--clock", "virtual", "--keys", "keys", "--png-dir", own},
            dir));
        savers.back().dir = own;
    }
    std::atomic<bool> saving{true};
    std::atomic<int> reads{0}, partial{0};
    std::thread reader([&] {
        while (saving) {
            std::ifstream in(dir + "/DEFAULT.TXT");
            std::stringstream text;
            text << in.rdbuf();
            if (!whole_settings(text.str())) partial++;
            reads++;
        }
    });
    int starts = 0, prompted = 0;
    for (int i = 0; i < 8; i++) {
        RunResult start = run_mthell({"--display", "headless", "--clock", "virtual", "--keys",
                                      "exit", "--png-dir", dir + "/saver0"},
                                     dir);
        starts++;
        if (start.out.find("Input Call Sign") != std::string::npos ||
            start.out.find("Cannot open file") != std::string::npos)
            prompted++;
    }
    // A saver told it cannot save would end with status 4.
    for (Child &saver : savers)
        EXPECT_EQ(wait_child(saver, 60), 0);
    saving = false;
    reader.join();
    EXPECT_GT(reads, 10);
    EXPECT_EQ(partial, 0) << "of " << reads << " reads";
    EXPECT_EQ(prompted, 0) << "of " << starts << " starts";
    EXPECT_TRUE(whole_settings(read_file(dir + "/DEFAULT.TXT")));
    EXPECT_TRUE(temporaries(dir).empty());
}

} // namespace
