// The text console: an 80x25 screen of character cells with a text window, colours and a
// cursor, formatted output at the cursor, echoed line input and unechoed key reads.
#pragma once

#include <cstdio>

void clrscr();                                          // clear the window, cursor to its top-left
void gotoxy(int column, int row);                       // 1-based, within the window
void window(int left, int top, int right, int bottom);  // 1-based screen cells, inclusive
void textcolor(int colour);
void textbackground(int colour);
int wherex();
int wherey();

// Formatted output at the cursor; "\n" continues at column 1 of the next row, and the
// window scrolls up when the cursor passes its bottom row.
int cprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int cputs(const char *text);

// Line input: the console is a C stream whose lines come from the line editor (echoed,
// Backspace edits, Enter ends the line), parsed by the C library's own vfscanf.
FILE *console_input();
int cscanf(const char *format, ...) __attribute__((format(scanf, 1, 2)));
void console_discard_input(); // drop typed-ahead text (a console starting afresh)

int getch();  // one key's character, without echo, waiting for it
int kbhit();  // a key is waiting
