/*
 * Forwards each console character, row break and flush to the callback installed for it, and drops
 * the ones whose callback is null.
 */
#include "platform/machine/console_copy.h"

namespace machine {

namespace {
ConsoleCopy copy{}; // all null: nowhere
} // namespace

void install_console_copy(const ConsoleCopy &c) {
    copy = c;
}

void console_copy_char(unsigned char ch) {
    if (copy.put) copy.put(ch);
}

void console_copy_break() {
    if (copy.row_left) copy.row_left();
}

void console_copy_flush() {
    if (copy.flush) copy.flush();
}

} // namespace machine
