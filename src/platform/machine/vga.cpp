#include "platform/machine/vga.h"

namespace machine {

Vga::Vga() {
    cells.fill(0x0720); // blank, light grey on black
    load_standard_colours();
}

// After a mode set the palette maps index i to the EGA code of the sixteen standard
// colours, and DAC registers 0..63 hold every rgbRGB code: 42 for a two-thirds bit plus 21
// for a one-third bit in each channel.
void Vga::load_standard_colours() {
    static constexpr std::uint8_t ega[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                             0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    for (int i = 0; i < 16; ++i) palette[i] = ega[i];
    for (int code = 0; code < 64; ++code) {
        auto level = [code](int two_thirds_bit, int one_third_bit) {
            return std::uint8_t(((code >> two_thirds_bit) & 1) * 42 +
                                ((code >> one_third_bit) & 1) * 21);
        };
        dac[code] = Rgb6{level(2, 5), level(1, 4), level(0, 3)};
    }
    for (int i = 64; i < 256; ++i) dac[i] = Rgb6{0, 0, 0};
}

void Vga::set_text_mode() {
    std::lock_guard lock(mutex);
    graphics = false;
    load_standard_colours();
    touch();
}

void Vga::set_graphics_mode() {
    std::lock_guard lock(mutex);
    graphics = true;
    pixels.fill(0);
    load_standard_colours();
    touch();
}

} // namespace machine
