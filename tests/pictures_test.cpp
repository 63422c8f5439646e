// Saved pictures: the file a save writes, which number it takes, what a replay shows and
// in which order, and the failures of both (files that cannot be opened or written).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/graphics.h"
#include "platform/machine/fonts.h"
#include "shell/screens.h"
#include "shell/settings.h"
#include "support.h"

using namespace testing_support;

namespace {

constexpr int width = 640, height = 480;
constexpr std::size_t picture_size = 153600;

std::string name(int n) {
    return "FS" + std::to_string(n) + ".PIX";
}

// The fixture picture: every colour index in every position of a byte's pair.
int fixture(int x, int y) {
    return (x * x / 3 + 5 * y + x / 7) % 16;
}

void draw_fixture() {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            putpixel(x, y, fixture(x, y));
}

std::string fixture_bytes() {
    std::string s;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += 2)
            s += char(fixture(x, y) << 4 | fixture(x + 1, y));
    return s;
}

// A screen as the replay showed it while it waited for a key.
struct Screen {
    bool graphics;
    std::vector<std::uint8_t> pixels;
    std::array<std::uint8_t, 16> palette;
    std::array<machine::Rgb6, 256> dac;
    int at(int x, int y) const { return pixels[y * width + x]; }
    machine::Rgb6 shown(int x, int y) const { return dac[palette[at(x, y)]]; }
};

// Hands over one key each time the system waits for one, noting the screen first.
class Viewer : public machine::KeyFeeder {
  public:
    explicit Viewer(std::vector<std::uint16_t> keys) : keys_(std::move(keys)) {}
    void at_wait_point() override {
        auto &m = machine::pc();
        if (!m.keyboard.empty() || next_ >= keys_.size()) return;
        auto &v = m.vga;
        seen.push_back({v.graphics, {v.pixels.begin(), v.pixels.end()}, v.palette, v.dac});
        m.keyboard.push_script(keys_[next_++]);
    }
    bool exhausted() const override { return next_ >= keys_.size(); }
    std::vector<Screen> seen;

  private:
    std::vector<std::uint16_t> keys_;
    std::size_t next_ = 0;
};

// The console text in row r of the graphics screen (white 8x16 characters on black), as
// far as the picture lets it be read: a cell that holds no character reads '?'.
std::string graphics_text(int row, int columns = 80) {
    const auto &px = machine::pc().vga.pixels;
    std::string s;
    for (int column = 0; column < columns; ++column) {
        char found = '?';
        for (int ch = 0x20; ch < 0x7F && found == '?'; ++ch) {
            bool same = true;
            for (int y = 0; y < 16 && same; ++y)
                for (int x = 0; x < 8 && same; ++x) {
                    int ink = machine::font8x16[ch][y] & (0x80 >> x) ? 15 : 0;
                    same = px[(row * 16 + y) * width + column * 8 + x] == ink;
                }
            if (same) found = char(ch);
        }
        s += found;
    }
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

std::string text_row(int row) {
    const auto &cells = machine::pc().vga.cells;
    std::string s;
    for (int c = 0; c < 80; ++c)
        s += char(cells[row * 80 + c] & 0xFF);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

class Pictures : public ::testing::Test {
  protected:
    void SetUp() override {
        fresh_machine();
        saved_grey = grey;
        char *cwd = getcwd(nullptr, 0);
        home = cwd;
        std::free(cwd);
        dir = temp_dir();
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        closegraph();
        machine::pc().feeder = nullptr;
        grey = saved_grey;
        EXPECT_EQ(chdir(home.c_str()), 0);
    }
    std::vector<Screen> replay(std::vector<std::uint16_t> keys) {
        Viewer viewer(std::move(keys));
        machine::pc().feeder = &viewer;
        showpix();
        machine::pc().feeder = nullptr;
        EXPECT_FALSE(machine::pc().vga.graphics) << "the replay ends in text mode";
        return viewer.seen;
    }
    std::int16_t saved_grey = 0;
    std::string home, dir;
};

TEST_F(Pictures, SaveWritesTheScreenByteForByte) {
    setupgraph();
    draw_fixture();
    setviewport(100, 100, 200, 200, 1); // saving reads from the viewport's origin
    setviewport(0, 0, 639, 479, 1);
    savepix();
    std::string got = read_file(name(0));
    ASSERT_EQ(got.size(), picture_size);
    EXPECT_TRUE(got == fixture_bytes());
    EXPECT_TRUE(machine::pc().keyboard.empty());
    EXPECT_TRUE(machine::pc().vga.graphics); // the screen goes on
    savepix();
    EXPECT_TRUE(read_file(name(1)) == got);
}

TEST_F(Pictures, SaveTakesTheLowestFreeNumberAndReplacesNineWhenAllAreUsed) {
    setupgraph();
    draw_fixture();
    write_file(name(0), "zero");
    write_file(name(2), "two");
    savepix();
    EXPECT_TRUE(read_file(name(1)) == fixture_bytes());
    EXPECT_EQ(read_file(name(0)), "zero");
    EXPECT_EQ(read_file(name(2)), "two");
    EXPECT_FALSE(file_exists(name(3)));

    for (int n = 0; n < 10; ++n)
        write_file(name(n), "old " + std::to_string(n));
    write_file(name(10), "ten");
    savepix();
    EXPECT_TRUE(read_file(name(9)) == fixture_bytes());
    for (int n = 0; n < 9; ++n)
        EXPECT_EQ(read_file(name(n)), "old " + std::to_string(n));
    EXPECT_EQ(read_file(name(10)), "ten");
    EXPECT_FALSE(file_exists("FS11.PIX"));
}

// In a directory others may write, a link planted at a picture's name is replaced by the
// picture: nothing is created or overwritten where it points.
TEST_F(Pictures, SaveReplacesALinkAtItsNameAndWritesNothingThroughIt) {
    ASSERT_EQ(mkdir("elsewhere", 0755), 0);
    write_file("elsewhere/kept", "kept");
    ASSERT_EQ(symlink("elsewhere/new", name(0).c_str()), 0); // names a file not yet made
    setupgraph();
    draw_fixture();
    savepix();
    EXPECT_FALSE(file_exists("elsewhere/new"));
    struct stat st;
    ASSERT_EQ(lstat(name(0).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(name(0)), fixture_bytes());

    for (int n = 1; n < 9; ++n)
        write_file(name(n), "");
    ASSERT_EQ(symlink("elsewhere/kept", name(9).c_str()), 0); // all ten used: FS9 is replaced
    savepix();
    EXPECT_EQ(read_file("elsewhere/kept"), "kept");
    ASSERT_EQ(lstat(name(9).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(name(9)), fixture_bytes());
    EXPECT_TRUE(machine::pc().vga.graphics);
}

// In a child: the file may grow to 10,000 bytes only, so the save fails part-way.
void save_on_a_full_disk() {
    fresh_machine();
    struct rlimit limit = {10000, 10000};
    std::signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(10);
    setupgraph();
    draw_fixture();
    machine::pc().keyboard.push_script(0x1C0D);
    savepix();
    if (file_exists(name(0))) std::exit(11); // the partial picture is gone
    if (!machine::pc().keyboard.empty()) std::exit(12);
    if (graphics_text(0, 25) != "Cannot write file FS0.PIX") std::exit(13);
    if (graphics_text(1, 28) != "Press any key to continue  :") std::exit(14);
    std::exit(0);
}

TEST_F(Pictures, SaveThatFailsPartWayLeavesNoTruncatedPicture) {
    EXPECT_EXIT(save_on_a_full_disk(), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(file_exists(name(0)));
}

TEST_F(Pictures, ReplayWithNoPicturesReturnsAtOnce) {
    write_file(name(10), std::string(picture_size, '\x22'));
    EXPECT_TRUE(replay({0x011B}).empty());
}

TEST_F(Pictures, ReplayShowsEachPictureInOrderAndEveryKeyOnlyMovesOn) {
    write_file(name(0), std::string(picture_size, '\x1F'));
    write_file(name(2), std::string(1000, '\x12')); // short
    write_file(name(5), fixture_bytes() + "extra"); // longer: the extra is not read
    write_file(name(10), std::string(picture_size, '\x22'));
    // Esc, F1 and Left (two-byte keys) each show the next picture; the spare is not used.
    auto seen = replay({0x011B, 0x3B00, 0x4B00, 0x1C0D});
    ASSERT_EQ(seen.size(), 3u);
    for (const Screen &s : seen)
        EXPECT_TRUE(s.graphics);

    bool columns = true;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            columns &= seen[0].at(x, y) == (x % 2 ? 15 : 1);
    EXPECT_TRUE(columns) << "0x1F bytes replay as columns of colour 1 and 15";

    // The short file: its 1000 bytes, then white on both sides of every missing byte.
    bool shortfile = true;
    for (int i = 0; i < width * height; ++i) {
        int want = i < 2000 ? (i % 2 ? 2 : 1) : 15;
        shortfile &= seen[1].pixels[i] == want;
    }
    EXPECT_TRUE(shortfile);

    bool same = true;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            same &= seen[2].at(x, y) == fixture(x, y);
    EXPECT_TRUE(same);
}

TEST_F(Pictures, PalettesFollowTheSettingAtReplayTime) {
    struct Case {
        int saved_with, replayed_with;
    } cases[] = {{-1, 0}, {0, -1}};
    for (const Case &c : cases) {
        grey = std::int16_t(c.saved_with);
        setupgraph();
        draw_fixture();
        std::remove(name(0).c_str());
        savepix();
        closegraph();
        grey = std::int16_t(c.replayed_with);
        auto seen = replay({' '});
        ASSERT_EQ(seen.size(), 1u);
        for (int x = 0; x < 32; ++x) {
            int index = fixture(x, 0);
            machine::Rgb6 got = seen[0].shown(x, 0);
            if (c.replayed_with == -1) {
                EXPECT_EQ(got.r, 4 * index + 3) << x;
                EXPECT_EQ(got.b, 4 * index + 3) << x;
            } else {
                EXPECT_EQ(seen[0].palette[index], newpalette.colors[index]) << x;
                machine::Rgb6 want = machine::pc().vga.dac[newpalette.colors[index]];
                EXPECT_EQ(got.r, want.r);
                EXPECT_EQ(got.g, want.g);
                EXPECT_EQ(got.b, want.b);
            }
        }
    }
}

// In a child without a free file descriptor: the first picture exists but cannot be
// opened; the replay says so on a cleared text screen and returns, showing no later one.
void replay_without_descriptors() {
    fresh_machine();
    for (int i = 0; i < 25 * 80; ++i)
        machine::pc().vga.cells[i] = 0x0700 | 'x';
    machine::pc().keyboard.push_script(0x011B);
    int fd = open("/dev/null", O_RDONLY);
    close(fd);
    struct rlimit limit = {rlim_t(fd), rlim_t(fd)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) std::exit(10);
    showpix(); // a second key wait would end the run with status 3
    if (machine::pc().vga.graphics) std::exit(11);
    if (!machine::pc().keyboard.empty()) std::exit(12);
    if (text_row(0) != "Cannot open file FS0.PIX") std::exit(13);
    if (text_row(1) != "Press any key to continue  :") std::exit(14);
    if (text_row(2) != "") std::exit(15);
    std::exit(0);
}

TEST_F(Pictures, ReplayThatCannotOpenAPictureSaysSoAndStops) {
    write_file(name(0), fixture_bytes());
    write_file(name(1), fixture_bytes());
    EXPECT_EXIT(replay_without_descriptors(), ::testing::ExitedWithCode(0), "");
}

} // namespace

namespace {

// Names of pictures that are no regular files neither block nor feed the replay or the
// save without end: each is a file that cannot be opened, with the terminal's message.
TEST_F(Pictures, PicturesThatAreNoRegularFilesCannotBeOpened) {
    struct Case {
        const char *name;
        int (*make)(const char *path);
        bool replaced; // the save replaces it (a link) rather than failing to open it
    };
    const Case cases[] = {
        {"fifo", [](const char *path) { return mkfifo(path, 0644); }, false},
        {"directory", [](const char *path) { return mkdir(path, 0755); }, false},
        {"link to a device", [](const char *path) { return symlink("/dev/zero", path); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system("rm -rf FS*.PIX"), 0);
        ASSERT_EQ(c.make(name(0).c_str()), 0);
        machine::pc().keyboard.push_script(0x011B);
        EXPECT_TRUE(replay({}).empty()) << "a picture was shown";
        EXPECT_TRUE(machine::pc().keyboard.empty());
        EXPECT_EQ(text_row(0), "Cannot open file FS0.PIX");

        // All ten names in use, the last one no regular file: the save, which would
        // replace FS9.PIX, says it cannot open it, and waits for one key.
        for (int n = 1; n < 9; ++n)
            write_file(name(n), "");
        ASSERT_EQ(c.make(name(9).c_str()), 0);
        setupgraph();
        if (!c.replaced) machine::pc().keyboard.push_script(0x4B00); // Left: read twice
        savepix();
        EXPECT_TRUE(machine::pc().keyboard.empty());
        EXPECT_EQ(graphics_text(0, 24), c.replaced ? "" : "Cannot open file FS9.PIX");
        EXPECT_EQ(graphics_text(1, 28), c.replaced ? "" : "Press any key to continue  :");
        closegraph();
        struct stat st;
        ASSERT_EQ(lstat(name(9).c_str(), &st), 0);
        EXPECT_EQ(S_ISREG(st.st_mode), c.replaced);
    }
}

} // namespace
