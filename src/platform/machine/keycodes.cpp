/*
 * Turns characters and key names into BIOS key codes, with the scan code in the high byte and the
 * character in the low one. key_named() hands single characters to key_for_char() and tries longer
 * names as a raw hex code, a function key and then a table entry, giving no value when none fits.
 */
#include "platform/machine/keycodes.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace machine {

namespace {
// Scan codes of the main keys, unshifted and shifted character.
struct MainKey {
    std::uint8_t scan;
    char plain, shifted;
};
constexpr MainKey main_keys[] = {
    {0x02, '1', '!'},  {0x03, '2', '@'}, {0x04, '3', '#'},  {0x05, '4', '$'}, {0x06, '5', '%'},
    {0x07, '6', '^'},  {0x08, '7', '&'}, {0x09, '8', '*'},  {0x0A, '9', '('}, {0x0B, '0', ')'},
    {0x0C, '-', '_'},  {0x0D, '=', '+'}, {0x10, 'q', 'Q'},  {0x11, 'w', 'W'}, {0x12, 'e', 'E'},
    {0x13, 'r', 'R'},  {0x14, 't', 'T'}, {0x15, 'y', 'Y'},  {0x16, 'u', 'U'}, {0x17, 'i', 'I'},
    {0x18, 'o', 'O'},  {0x19, 'p', 'P'}, {0x1A, '[', '{'},  {0x1B, ']', '}'}, {0x1E, 'a', 'A'},
    {0x1F, 's', 'S'},  {0x20, 'd', 'D'}, {0x21, 'f', 'F'},  {0x22, 'g', 'G'}, {0x23, 'h', 'H'},
    {0x24, 'j', 'J'},  {0x25, 'k', 'K'}, {0x26, 'l', 'L'},  {0x27, ';', ':'}, {0x28, '\'', '"'},
    {0x29, '`', '~'},  {0x2B, '\\', '|'}, {0x2C, 'z', 'Z'}, {0x2D, 'x', 'X'}, {0x2E, 'c', 'C'},
    {0x2F, 'v', 'V'},  {0x30, 'b', 'B'}, {0x31, 'n', 'N'},  {0x32, 'm', 'M'}, {0x33, ',', '<'},
    {0x34, '.', '>'},  {0x35, '/', '?'}, {0x39, ' ', ' '},
};

struct NamedKey {
    const char *name;
    std::uint16_t code;
};
constexpr NamedKey named_keys[] = {
    {"esc", key_esc},       {"escape", key_esc},   {"enter", key_enter}, {"return", key_enter},
    {"backspace", key_backspace}, {"bs", key_backspace}, {"tab", key_tab},  {"space", 0x3920},
    {"up", key_up},         {"down", key_down},    {"left", key_left},   {"right", key_right},
    {"home", key_home},     {"end", key_end},      {"pgup", key_pgup},   {"pgdn", key_pgdn},
    {"ins", key_ins},       {"del", key_del},      {"kp+", key_kp_plus}, {"kp-", key_kp_minus},
    {"kp*", key_kp_star},
};
} // namespace

std::uint16_t key_for_char(unsigned char ch) {
    // Control characters with a key of their own are settled before the table search; carriage
    // return and line feed both become Enter, whose low byte is 0x0D.
    if (ch == '\r' || ch == '\n') return key_enter;
    if (ch == '\b') return key_backspace;
    if (ch == '\t') return key_tab;
    if (ch == 27) return key_esc;
    // Either character of a key selects its scan code, while the low byte keeps the one asked for:
    // 'a' gives 0x1E61 and 'A' gives 0x1E41.
    for (const MainKey &k : main_keys)
        if (k.plain == char(ch) || k.shifted == char(ch)) return std::uint16_t(k.scan << 8 | ch);
    return ch;
}

std::optional<std::uint16_t> key_named(const std::string &name) {
    // Handled before lowercasing, so "A" keeps its shifted code and "f" is the letter, not the
    // start of a function key.
    if (name.size() == 1) return key_for_char(static_cast<unsigned char>(name[0]));
    std::string lower;
    for (char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (lower.size() > 2 && lower[0] == '0' && lower[1] == 'x') {
        char *end = nullptr;
        unsigned long code = std::strtoul(lower.c_str() + 2, &end, 16);
        // Trailing characters that are not hex digits, or a value beyond 16 bits, reject the name:
        // "0x1C0D" gives Enter, "0x1C0G" and "0x10000" give nothing.
        if (*end || code > 0xFFFF || lower.size() == 2) return std::nullopt;
        return std::uint16_t(code);
    }
    // An empty name is harmless here, as index 0 of an empty string reads the terminator; it then
    // matches no table entry.
    if (lower[0] == 'f' && lower.size() <= 3) {
        char *end = nullptr;
        long n = std::strtol(lower.c_str() + 1, &end, 10);
        // F10 gives 0x3B00 + 9 x 0x100 = 0x4400. "f11" falls outside the range and goes on to the
        // table, which has no such name.
        if (!*end && n >= 1 && n <= 10) return std::uint16_t(key_f1 + (n - 1) * 0x100);
    }
    for (const NamedKey &k : named_keys)
        if (lower == k.name) return k.code;
    return std::nullopt;
}

} // namespace machine
