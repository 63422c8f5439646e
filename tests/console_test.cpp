// The text console: output at the cursor in a window with scrolling, and line input as the
// C library's scanf sees it.
#include <gtest/gtest.h>

#include "platform/conio.h"
#include "platform/machine/keycodes.h"
#include "support.h"

using namespace testing_support;

namespace {

class Console : public ::testing::Test {
  protected:
    void SetUp() override {
        // A test may leave typed text unread in the input stream, so it is discarded here before
        // the next one reads. The window and colours are set ahead of clrscr(), which clears just
        // the current window and fills it with the current colours.
        fresh_machine();
        console_discard_input();
        window(1, 1, 80, 25);
        textcolor(7);
        textbackground(0);
        clrscr();
    }
    static std::string row(int r) { // 1-based
        std::string s;
        // A cell holds the character in its low byte and the attribute in the high one, 80 cells
        // to a row. Trailing blanks are cut, so an empty row reads as "".
        for (int c = 0; c < 80; ++c) s += char(machine::pc().vga.cells[(r - 1) * 80 + c] & 0xFF);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    // Both arguments count from 1. The background sits in the upper four bits: colour 15 on
    // background 3 gives 0x3F.
    static int attribute(int column, int r) {
        return machine::pc().vga.cells[(r - 1) * 80 + column - 1] >> 8;
    }
    static void type(const std::string &text) {
        // Going through unsigned char keeps characters above 127 from turning into negative codes.
        for (unsigned char ch : text) machine::pc().keyboard.push_script(machine::key_for_char(ch));
    }
};

TEST_F(Console, NewlineGoesToColumnOneOfTheNextRow) {
    gotoxy(20, 1);
    cprintf("title");
    cprintf("\n\nnext");
    EXPECT_EQ(row(1), std::string(19, ' ') + "title");
    EXPECT_EQ(row(3), "next");
    EXPECT_EQ(wherex(), 5);
    EXPECT_EQ(wherey(), 3);
}

TEST_F(Console, WindowClipsClearsAndScrollsOnlyItself) {
    gotoxy(1, 21);
    cprintf("below");
    // One row high and 78 columns wide, so that filling the row is enough to make the window
    // scroll.
    window(2, 20, 79, 20);
    textbackground(3);
    textcolor(15);
    clrscr();
    EXPECT_EQ(attribute(1, 20), 0x07);  // outside the window
    EXPECT_EQ(attribute(2, 20), 0x3F);  // white on cyan inside
    EXPECT_EQ(attribute(79, 20), 0x3F);
    EXPECT_EQ(attribute(80, 20), 0x07);
    cprintf("%s", std::string(78, 'a').c_str()); // fills the row and wraps: scrolls it
    cprintf("bc");
    // The leading blank is column 1, left of the window; the wrapped text starts at the window's
    // own first column.
    EXPECT_EQ(row(20), " bc");
    EXPECT_EQ(row(21), "below");
}

TEST_F(Console, BottomRowScrollsTheScreenUp) {
    for (int i = 1; i <= 25; ++i) cprintf("line %d\n", i);
    EXPECT_EQ(row(1), "line 2");
    EXPECT_EQ(row(24), "line 25");
    EXPECT_EQ(row(25), "");
}

TEST_F(Console, NumbersAreReadAsPercentIReadsThem) {
    // One typed line serves all three reads. %i takes the base from the prefix, so 0x1F is 31 and
    // 010 is octal 8.
    type("0x1F 010 -7 +3\n");
    int a, b, c, d;
    ASSERT_EQ(cscanf("%i", &a), 1);
    ASSERT_EQ(cscanf("%i", &b), 1);
    ASSERT_EQ(cscanf("%i %i", &c, &d), 2);
    EXPECT_EQ(a, 31);
    EXPECT_EQ(b, 8);
    EXPECT_EQ(c, -7);
    EXPECT_EQ(d, 3);
    EXPECT_EQ(row(1), "0x1F 010 -7 +3"); // echoed
}

TEST_F(Console, TypedAheadNumbersStayForTheNextRead) {
    type("1 2\n");
    int first, second;
    ASSERT_EQ(cscanf("%i", &first), 1);
    // The first read took the whole line off the keyboard, Enter included, and " 2" waits in the
    // stream.
    EXPECT_TRUE(machine::pc().keyboard.empty());
    ASSERT_EQ(cscanf("%i", &second), 1); // from the stream's buffer, no key needed
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

TEST_F(Console, UnreadableTextStaysInTheStream) {
    type("abc 5\n");
    // A value the input does not contain, to show that a failed conversion leaves the variable
    // alone.
    int n = 99;
    EXPECT_EQ(cscanf("%i", &n), 0);
    EXPECT_EQ(n, 99);
    char word[16];
    ASSERT_EQ(cscanf("%15s", word), 1);
    EXPECT_STREQ(word, "abc");
}

TEST_F(Console, BackspaceEditsTheLineBeforeEnter) {
    type("12");
    machine::pc().keyboard.push_script(machine::key_backspace);
    machine::pc().keyboard.push_script(machine::key_backspace);
    // Two characters were typed, so the third backspace meets an empty line and must change
    // nothing.
    machine::pc().keyboard.push_script(machine::key_backspace); // nothing left to erase
    type("34\n");
    int n;
    ASSERT_EQ(cscanf("%i", &n), 1);
    EXPECT_EQ(n, 34);
    EXPECT_EQ(row(1), "34");
}

TEST_F(Console, GetchReadsWithoutEchoAndSplitsExtendedKeys) {
    machine::pc().keyboard.push_script(0x1E61);           // a
    // F1 is 0x3B00, so this is 0x3D00. Its low byte is zero, so getch() returns 0 first and the
    // high byte 0x3D on the next call, and kbhit() stays true until both are read.
    machine::pc().keyboard.push_script(machine::key_f1 + 0x200); // F3
    EXPECT_EQ(getch(), 'a');
    EXPECT_TRUE(kbhit());
    EXPECT_EQ(getch(), 0);
    EXPECT_EQ(getch(), 0x3D);
    EXPECT_FALSE(kbhit());
    EXPECT_EQ(row(1), "");
}

// Code 0 is what the ready test answers for an empty buffer: the buffer takes no such key,
// from the host or a script, so none can hide the keys behind it.
TEST_F(Console, KeyCodeZeroIsNeverTakenIntoTheBuffer) {
    machine::Keyboard &keys = machine::pc().keyboard;
    EXPECT_FALSE(keys.push_host(0));
    keys.push_script(0);
    EXPECT_FALSE(kbhit());
    EXPECT_TRUE(keys.push_host(0x1E61));
    EXPECT_TRUE(kbhit());
    EXPECT_EQ(getch(), 'a');
}

TEST(KeyNames, NamedAndRawCodes) {
    // Key names match in either case, but a single character keeps its own: "A" and "a" differ in
    // the low byte. "KP+" and "+" share the character 0x2B and differ in the high byte.
    struct Case {
        const char *name;
        int code;
    } cases[] = {{"Esc", 0x011B},  {"enter", 0x1C0D}, {"Backspace", 0x0E08}, {"F1", 0x3B00},
                 {"F10", 0x4400},  {"Left", 0x4B00},  {"Right", 0x4D00},     {"KP+", 0x4E2B},
                 {"KP-", 0x4A2D},  {"+", 0x0D2B},     {"-", 0x0C2D},         {"A", 0x1E41},
                 {"a", 0x1E61},    {"0x2E1B", 0x2E1B}, {"~", 0x297E},        {"/", 0x352F}};
    for (const Case &c : cases) {
        auto code = machine::key_named(c.name);
        ASSERT_TRUE(code.has_value()) << c.name;
        EXPECT_EQ(*code, c.code) << c.name;
    }
    // A name must match as a whole, and a raw code must be valid hexadecimal that fits in 16 bits.
    for (const char *bad : {"F11", "0x10000", "Escc", "0xZZ", "KP"})
        EXPECT_FALSE(machine::key_named(bad).has_value()) << bad;
}

} // namespace
