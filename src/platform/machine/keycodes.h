// BIOS key codes of a US keyboard: scan code in the high byte, character in the low byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace machine {

constexpr std::uint16_t key_esc = 0x011B;
constexpr std::uint16_t key_enter = 0x1C0D;
constexpr std::uint16_t key_backspace = 0x0E08;
constexpr std::uint16_t key_tab = 0x0F09;
constexpr std::uint16_t key_f1 = 0x3B00; // F1..F10 follow in steps of 0x100
constexpr std::uint16_t key_up = 0x4800, key_down = 0x5000;
constexpr std::uint16_t key_left = 0x4B00, key_right = 0x4D00;
constexpr std::uint16_t key_home = 0x4700, key_end = 0x4F00;
constexpr std::uint16_t key_pgup = 0x4900, key_pgdn = 0x5100;
constexpr std::uint16_t key_ins = 0x5200, key_del = 0x5300;
constexpr std::uint16_t key_kp_plus = 0x4E2B, key_kp_minus = 0x4A2D, key_kp_star = 0x372A;

// The code a character typed on the main keys gives (shifted where it needs Shift).
// Characters no US key types (bytes of 128 and above) arrive with scan code 0.
std::uint16_t key_for_char(unsigned char ch);

// A key named in a key script: Esc, Enter, Backspace, Tab, Space, F1..F10, Left, Right, Up,
// Down, Home, End, PgUp, PgDn, Ins, Del, KP+, KP-, KP*, a single character, or a raw code
// 0xNNNN. Names are not case-sensitive.
std::optional<std::uint16_t> key_named(const std::string &name);

} // namespace machine
