// The text console over the VGA's text cells: a window, colours, a cursor, output at the
// cursor with scrolling, and line input read by the C library's scanf through a stream.
#include "platform/conio.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdio_ext.h>
#include <string>

#include "platform/machine/console_copy.h"
#include "platform/machine/keycodes.h"
#include "platform/machine/machine.h"
#include "platform/machine/stop_answer.h"

namespace {

constexpr int columns = machine::Vga::text_columns;
constexpr int rows = machine::Vga::text_rows;
constexpr int graphics_rows = 30;     // 640x480 with 8x16 cells
constexpr std::size_t max_line = 127; // like DOS's buffered keyboard input

struct Window {
    int left = 1, top = 1, right = columns, bottom = rows;
};
Window win;
int text_colour = 7;
int background = 0;

machine::Vga &vga() { return machine::pc().vga; }

std::uint16_t blank_cell() {
    return std::uint16_t((((background & 7) << 4 | (text_colour & 0x8F)) << 8) | ' ');
}

void scroll_window() {
    auto &v = vga();
    for (int r = win.top; r < win.bottom; ++r)
        for (int c = win.left; c <= win.right; ++c)
            v.cells[(r - 1) * columns + c - 1] = v.cells[r * columns + c - 1];
    for (int c = win.left; c <= win.right; ++c)
        v.cells[(win.bottom - 1) * columns + c - 1] = blank_cell();
}

// Writing a row's last cell leaves the cursor there with the wrap to the next row still to
// come: it happens when a further character is written (or at "\n"), so the last cell of a
// window, even of a one-row window, stays shown instead of scrolling away at once. The
// cursor's cell and mode are kept to tell the wrap is still due: moving the cursor, or a
// mode set that moves it, cancels it.
struct PendingWrap {
    bool due = false;
    int column = 0, row = 0;
    bool graphics = false;
};
PendingWrap wrap;

bool wrap_due(const machine::Vga &v) {
    return wrap.due && v.cursor_column == wrap.column && v.cursor_row == wrap.row &&
           v.graphics == wrap.graphics;
}

void new_line() {
    auto &v = vga();
    v.cursor_column = win.left - 1;
    if (v.cursor_row + 1 >= win.bottom) {
        if (!v.graphics) scroll_window();
        v.cursor_row = win.bottom - 1;
    } else {
        ++v.cursor_row;
    }
}

void put_char(unsigned char ch) {
    auto &v = vga();
    bool due = wrap_due(v);
    switch (ch) {
    case '\n':
        wrap.due = false;
        new_line();
        machine::console_copy_char('\n');
        return;
    case '\r':
        wrap.due = false;
        v.cursor_column = win.left - 1;
        return;
    case '\b':
        // With the wrap due the cursor is already on the cell before the next one.
        wrap.due = false;
        if (!due && v.cursor_column > win.left - 1) --v.cursor_column;
        machine::console_copy_char('\b');
        return;
    case '\a':
        return;
    }
    if (due) {
        wrap.due = false;
        new_line();
    }
    if (v.graphics) {
        // Over graphics the BIOS draws the character into the picture, in white.
        if (v.cursor_row < graphics_rows) v.draw_console_char(v.cursor_column, v.cursor_row, ch, 15);
    } else {
        v.cells[v.cursor_row * columns + v.cursor_column] =
            std::uint16_t((blank_cell() & 0xFF00) | ch);
    }
    machine::console_copy_char(ch);
    if (v.cursor_column < win.right - 1)
        ++v.cursor_column;
    else
        wrap = PendingWrap{true, v.cursor_column, v.cursor_row, v.graphics};
}

void put_text(const char *text) {
    {
        std::lock_guard lock(vga().mutex);
        for (const char *p = text; *p; ++p) put_char(static_cast<unsigned char>(*p));
    }
    vga().touch();
    machine::console_copy_flush();
}

// The line editor behind the console stream: one line per read, echoed at the cursor.
std::string pending;

std::string edit_line() {
    std::string line;
    for (;;) {
        // A stop (the window closed, a signal): a line would never come. The main menu is
        // answered with its exit entry, so the run ends as the operator would end it;
        // any other line (the call sign) ends the run here, with nothing unsaved.
        if (machine::pc().quit_requested() && machine::pc().keyboard.empty()) {
            std::string answer = machine::stop_answer(vga());
            if (answer.empty()) std::exit(0);
            for (; !line.empty(); line.pop_back()) put_text("\b \b"); // what was typed goes
            put_text(answer.c_str());
            return answer;
        }
        std::uint16_t code = machine::pc().wait_key();
        unsigned char ch = code & 0xFF;
        if (code == machine::key_enter || ch == '\r') {
            put_text("\n");
            return line + '\n';
        }
        if (ch == '\b') {
            if (!line.empty()) {
                line.pop_back();
                put_text("\b \b");
            }
            continue;
        }
        if (ch < 32 || ch == 127 || line.size() >= max_line) continue;
        line += char(ch);
        char echo[2] = {char(ch), 0};
        put_text(echo);
    }
}

ssize_t console_read(void *, char *buffer, size_t size) {
    if (pending.empty()) pending = edit_line();
    size_t n = std::min(size, pending.size());
    pending.copy(buffer, n);
    pending.erase(0, n);
    return ssize_t(n);
}

int pending_scan = -1; // getch's second byte after an extended key

} // namespace

void clrscr() {
    auto &v = vga();
    {
        std::lock_guard lock(v.mutex);
        for (int r = win.top; r <= win.bottom; ++r)
            for (int c = win.left; c <= win.right; ++c) v.cells[(r - 1) * columns + c - 1] = blank_cell();
        v.cursor_column = win.left - 1;
        v.cursor_row = win.top - 1;
        wrap.due = false;
    }
    v.touch();
    machine::console_copy_break();
}

void gotoxy(int column, int row) {
    int c = win.left - 1 + column - 1, r = win.top - 1 + row - 1;
    if (column < 1 || row < 1 || c > win.right - 1 || r > win.bottom - 1) return;
    auto &v = vga();
    if (r != v.cursor_row) machine::console_copy_break();
    {
        std::lock_guard lock(v.mutex); // a display draws the cursor where it stands
        v.cursor_column = c;
        v.cursor_row = r;
        wrap.due = false;
    }
    v.touch();
}

void window(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > columns || bottom > rows || left > right || top > bottom)
        return;
    win = Window{left, top, right, bottom};
    auto &v = vga();
    std::lock_guard lock(v.mutex);
    v.cursor_column = left - 1;
    v.cursor_row = top - 1;
    wrap.due = false;
}

void textcolor(int colour) { text_colour = colour; }
void textbackground(int colour) { background = colour; }
int wherex() { return vga().cursor_column - win.left + 2; }
int wherey() { return vga().cursor_row - win.top + 2; }

int cprintf(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    put_text(text);
    return n;
}

int cputs(const char *text) {
    put_text(text);
    return 0;
}

FILE *console_input() {
    static FILE *stream = [] {
        cookie_io_functions_t io{};
        io.read = console_read;
        return fopencookie(nullptr, "r", io);
    }();
    return stream;
}

void console_discard_input() {
    __fpurge(console_input());
    pending.clear();
    pending_scan = -1;
}

int cscanf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vfscanf(console_input(), format, args);
    va_end(args);
    return n;
}

int getch() {
    if (pending_scan >= 0) {
        int scan = pending_scan;
        pending_scan = -1;
        return scan;
    }
    std::uint16_t code = machine::pc().wait_key();
    if ((code & 0xFF) == 0) pending_scan = code >> 8;
    return code & 0xFF;
}

int kbhit() {
    std::uint16_t code;
    return machine::pc().poll_key(code) ? 1 : 0;
}
