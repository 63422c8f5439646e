// The text console's wrap at the right edge of its window: writing a row's last cell
// leaves it shown, and the move to the next row (with any scroll) comes with the next
// character or "\n".
#include <gtest/gtest.h>

#include "platform/conio.h"
#include "support.h"

using namespace testing_support;

namespace {

std::string row(int r) { // 1-based, trailing blanks cut
    std::string s;
    for (int c = 0; c < 80; ++c) s += char(machine::pc().vga.cells[(r - 1) * 80 + c] & 0xFF);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string times(int n, char ch) { return std::string(std::size_t(n), ch); }

struct WrapCase {
    const char *name;
    int left, top, right, bottom; // the window
    std::string text;
    std::vector<std::pair<int, std::string>> rows; // row number, what it shows
};

void PrintTo(const WrapCase &c, std::ostream *os) { *os << c.name; }

class ConsoleWrap : public ::testing::TestWithParam<WrapCase> {
  protected:
    void SetUp() override {
        fresh_machine();
        window(1, 1, 80, 25);
        textcolor(7);
        textbackground(0);
        clrscr();
    }
};

TEST_P(ConsoleWrap, LastCellStaysUntilTheNextCharacter) {
    const WrapCase &c = GetParam();
    window(c.left, c.top, c.right, c.bottom);
    cputs(c.text.c_str());
    for (const auto &[r, want] : c.rows) EXPECT_EQ(row(r), want) << "row " << r;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConsoleWrap,
    ::testing::Values(
        // The transmit screen's typing line: one row, columns 2 to 79.
        WrapCase{"one_row_window_filled", 2, 20, 79, 20, times(78, 'a'),
                 {{20, " " + times(78, 'a')}, {21, ""}}},
        WrapCase{"one_row_window_one_more", 2, 20, 79, 20, times(78, 'a') + "b",
                 {{20, " b"}}},
        WrapCase{"full_row_then_newline", 1, 1, 80, 25, times(80, 'a') + "\nx",
                 {{1, times(80, 'a')}, {2, "x"}, {3, ""}}},
        WrapCase{"full_row_then_character", 1, 1, 80, 25, times(80, 'a') + "x",
                 {{1, times(80, 'a')}, {2, "x"}}},
        WrapCase{"full_row_then_carriage_return", 1, 1, 80, 25, times(80, 'a') + "\rX",
                 {{1, "X" + times(79, 'a')}, {2, ""}}},
        // The line editor's erase, "\b \b", of the character in the last cell.
        WrapCase{"backspace_erases_the_last_cell", 1, 1, 80, 25,
                 times(79, 'a') + "b\b \bc", {{1, times(79, 'a') + "c"}, {2, ""}}},
        WrapCase{"bottom_right_cell_does_not_scroll", 1, 1, 80, 25,
                 "top" + times(24, '\n') + times(80, 'z'), {{1, "top"}, {25, times(80, 'z')}}},
        WrapCase{"next_character_scrolls", 1, 1, 80, 25,
                 "top" + times(24, '\n') + times(80, 'z') + "!",
                 {{1, ""}, {24, times(80, 'z')}, {25, "!"}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConsoleWrap, MovingTheCursorCancelsTheWrap) {
    cputs(times(80, 'a').c_str());
    gotoxy(80, 1);
    cputs("b"); // on the last cell again, not on the next row
    EXPECT_EQ(row(1), times(79, 'a') + "b");
    EXPECT_EQ(row(2), "");
    clrscr();
    cputs(times(80, 'c').c_str());
    clrscr();
    cputs("d");
    EXPECT_EQ(row(1), "d");
}

TEST_F(ConsoleWrap, OverGraphicsTheNextCharacterGoesToTheNextRow) {
    auto &vga = machine::pc().vga;
    vga.set_graphics_mode();
    cputs(times(80, 'a').c_str());
    EXPECT_EQ(vga.cursor_row, 0);
    EXPECT_EQ(vga.cursor_column, 79);
    cputs("b");
    EXPECT_EQ(vga.cursor_row, 1);
    EXPECT_EQ(vga.cursor_column, 1);
    // A mode set moves the cursor home: a wrap due before it is gone.
    cputs(times(79, 'c').c_str());
    vga.set_text_mode();
    vga.set_graphics_mode();
    cputs("d");
    EXPECT_EQ(vga.cursor_row, 0);
    EXPECT_EQ(vga.cursor_column, 1);
}

} // namespace
