/*
 * Turns SDL key events into 16-bit codes, with the scan code in the high byte and the character in
 * the low one. A press goes first to SdlKeys::key_down, which answers at once for keys with a
 * fixed meaning and otherwise leaves the character to SdlKeys::text. The two share last_scan_ and
 * swallow_text_, so a press must reach key_down before its text reaches text.
 */
#include "platform/host/display/sdl_keys.h"

#include "platform/machine/keycodes.h"

namespace host {

namespace {

struct ScanPair {
    SDL_Scancode host;
    std::uint8_t pc;
};
// Matched by the key's position, not by what the host's layout types with it. Enter, Tab, Esc and
// the keypad are absent, so they leave last_scan_ at 0 and key_down must recognise them by symbol.
constexpr ScanPair main_block[] = {
    {SDL_SCANCODE_1, 0x02},           {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04},           {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06},           {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08},           {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A},           {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_MINUS, 0x0C},       {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_Q, 0x10},           {SDL_SCANCODE_W, 0x11},
    {SDL_SCANCODE_E, 0x12},           {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_T, 0x14},           {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},           {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_O, 0x18},           {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_A, 0x1E},           {SDL_SCANCODE_S, 0x1F},
    {SDL_SCANCODE_D, 0x20},           {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22},           {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_J, 0x24},           {SDL_SCANCODE_K, 0x25},
    {SDL_SCANCODE_L, 0x26},           {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28},  {SDL_SCANCODE_GRAVE, 0x29},
    {SDL_SCANCODE_BACKSLASH, 0x2B},   {SDL_SCANCODE_NONUSHASH, 0x2B},
    {SDL_SCANCODE_Z, 0x2C},           {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_C, 0x2E},           {SDL_SCANCODE_V, 0x2F},
    {SDL_SCANCODE_B, 0x30},           {SDL_SCANCODE_N, 0x31},
    {SDL_SCANCODE_M, 0x32},           {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34},      {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_SPACE, 0x39},       {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
};

// Keypad keys: scan code, the digit or sign with Num Lock on, the code without it.
struct PadKey {
    SDL_Keycode key;
    std::uint8_t scan;
    char digit;
    std::uint16_t moving;
};
constexpr PadKey keypad[] = {
    {SDLK_KP_0, 0x52, '0', machine::key_ins},      {SDLK_KP_1, 0x4F, '1', machine::key_end},
    {SDLK_KP_2, 0x50, '2', machine::key_down},     {SDLK_KP_3, 0x51, '3', machine::key_pgdn},
    {SDLK_KP_4, 0x4B, '4', machine::key_left},     {SDLK_KP_5, 0x4C, '5', 0x4C00},
    {SDLK_KP_6, 0x4D, '6', machine::key_right},    {SDLK_KP_7, 0x47, '7', machine::key_home},
    {SDLK_KP_8, 0x48, '8', machine::key_up},       {SDLK_KP_9, 0x49, '9', machine::key_pgup},
    {SDLK_KP_PERIOD, 0x53, '.', machine::key_del},
};

struct GreyKey {
    SDL_Keycode key;
    std::uint16_t code;
};
constexpr GreyKey grey_keys[] = {
    {SDLK_UP, machine::key_up},       {SDLK_DOWN, machine::key_down},
    {SDLK_LEFT, machine::key_left},   {SDLK_RIGHT, machine::key_right},
    {SDLK_HOME, machine::key_home},   {SDLK_END, machine::key_end},
    {SDLK_PAGEUP, machine::key_pgup}, {SDLK_PAGEDOWN, machine::key_pgdn},
    {SDLK_INSERT, machine::key_ins},  {SDLK_DELETE, machine::key_del},
};

bool is_letter_key(SDL_Keycode key) {
    return key >= SDLK_a && key <= SDLK_z;
}

} // namespace

std::uint8_t pc_scan_code(SDL_Scancode scancode) {
    for (const ScanPair &p : main_block)
        if (p.host == scancode) return p.pc;
    return 0;
}

WindowKey window_key(const SDL_Keysym &k) {
    // Either Alt: no layout types a character with AltGr and Enter.
    bool alt_enter = (k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER) && (k.mod & KMOD_ALT) &&
                     !(k.mod & KMOD_CTRL);
    return k.sym == SDLK_F11 || alt_enter ? WindowKey::full_screen : WindowKey::none;
}

std::vector<std::uint16_t> SdlKeys::key_down(const SDL_Keysym &k) {
    // Recorded before any return, so text() pairs a character with the latest press and not an
    // older one.
    last_scan_ = pc_scan_code(k.scancode);
    // Set first so that the early returns below need not do it; only falling through to the end
    // lets the text in.
    swallow_text_ = true;
    if (window_key(k) != WindowKey::none) return {};
    // Only the left Alt counts here: AltGr, the right one, types characters on many layouts and
    // has to reach text().
    bool shift = k.mod & KMOD_SHIFT, ctrl = k.mod & KMOD_CTRL, alt = k.mod & KMOD_LALT;
    std::uint16_t scan = std::uint16_t(last_scan_ << 8);

    switch (k.sym) {
    case SDLK_ESCAPE:
        return {machine::key_esc};
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return {machine::key_enter};
    case SDLK_BACKSPACE:
        return {machine::key_backspace};
    case SDLK_TAB:
        return {std::uint16_t(shift ? 0x0F00 : machine::key_tab)};
    case SDLK_KP_PLUS:
        return {machine::key_kp_plus};
    case SDLK_KP_MINUS:
        return {machine::key_kp_minus};
    case SDLK_KP_MULTIPLY:
        return {machine::key_kp_star};
    case SDLK_KP_DIVIDE:
        return {0x352F};
    default:
        break;
    }
    if (k.sym >= SDLK_F1 && k.sym <= SDLK_F10) {
        int n = int(k.sym - SDLK_F1);
        // SDL numbers F1 to F10 in a row; Alt wins over Ctrl, and Ctrl over Shift. Alt+F3 has n =
        // 2 and gives 0x68 + 2 in the high byte, so 0x6A00.
        int base = alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : 0x3B;
        return {std::uint16_t((base + n) << 8)};
    }
    for (const GreyKey &g : grey_keys)
        if (g.key == k.sym) return {g.code};
    for (const PadKey &p : keypad)
        if (p.key == k.sym) {
            // Shift undoes Num Lock but does not stand in for it when it is off. Keypad 7 gives
            // 0x4737 with Num Lock alone.
            bool digits = (k.mod & KMOD_NUM) && !shift;
            return {digits ? std::uint16_t(p.scan << 8 | p.digit) : p.moving};
        }
    if (last_scan_ && alt && !ctrl) return {scan}; // Alt gives the scan code alone
    // The scan code comes from the position and the letter from the layout: on a US layout Ctrl+C
    // gives 0x2E00 | 3, so 0x2E03.
    if (ctrl && !alt && is_letter_key(k.sym)) return {std::uint16_t(scan | (k.sym - SDLK_a + 1))};
    swallow_text_ = false; // a character key: its text follows
    return {};
}

std::vector<std::uint16_t> SdlKeys::text(const char *utf8) {
    std::vector<std::uint16_t> codes;
    if (swallow_text_) {
        swallow_text_ = false;
        return codes;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(utf8);
    while (*p) {
        std::uint32_t cp = *p++;
        int more = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
        // Strips the length bits from the lead byte: for 0xC3 0xA9, 0xC3 & 0x1F is 3, and 3 << 6 |
        // 0x29 makes 0xE9.
        if (more) cp &= 0x3F >> more;
        // The terminating zero is no continuation byte, so a sequence cut short ends here and not
        // past the string.
        for (; more > 0 && (*p & 0xC0) == 0x80; --more)
            cp = cp << 6 | (*p++ & 0x3F);
        if (more) continue; // a broken sequence types nothing
        unsigned char ch = cp437_for(cp);
        if (ch == 0 || ch < 32) continue;
        // 0xE9 is 0x82 in code page 437; typed with the key of scan code 0x03 it becomes 0x0382.
        codes.push_back(ch < 0x80 ? machine::key_for_char(ch)
                                  : std::uint16_t(last_scan_ << 8 | ch));
    }
    return codes;
}

} // namespace host
