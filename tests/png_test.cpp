// Snapshots: the PNG holds the screen as the monitor shows it, through palette and DAC,
// in graphics mode and in text mode.
#include <gtest/gtest.h>

#include <png.h>
#include <vector>

#include "platform/graphics.h"
#include "platform/host/pictures/png.h"
#include "platform/machine/fonts.h"
#include "support.h"

using namespace testing_support;

namespace {

// A decoded image as packed RGB, three bytes a pixel, rows from the top. Width and height stay 0
// unless the whole read succeeded.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    // No bounds check: the caller compares width and height first. At width 640, pixel (5, 7)
    // starts at byte (7 * 640 + 5) * 3 = 13455.
    std::array<int, 3> at(int x, int y) const {
        const std::uint8_t *p = &rgb[(std::size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

Picture read_png(const std::string &path) {
    Picture pic;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return pic;
    // Set after the begin call, which fills in the file's own format, and before PNG_IMAGE_SIZE,
    // which works from this field.
    image.format = PNG_FORMAT_RGB;
    pic.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows without padding, which the offset in at() relies on.
    if (!png_image_finish_read(&image, nullptr, pic.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return pic;
    }
    pic.width = int(image.width);
    pic.height = int(image.height);
    return pic;
}

class Snapshots : public ::testing::Test {
  protected:
    void SetUp() override {
        fresh_machine();
        dir = temp_dir();
    }
    // Runs after the text-mode tests too, which never call initgraph.
    void TearDown() override { closegraph(); }
    std::string dir;
};

TEST_F(Snapshots, GraphicsScreenThroughPaletteAndDac) {
    int driver = VGA, mode = VGAHI;
    initgraph(&driver, &mode, "");
    auto &vga = machine::pc().vga;
    putpixel(0, 0, 15);      // standard white
    putpixel(639, 479, 6);   // standard brown, EGA code 0x14
    // Colour 3 now leads to DAC register 0x2A, so the pixel at (5, 7) comes out right only if both
    // lookups are applied.
    setpalette(3, 0x2A);
    vga.set_dac(0x2A, 10, 20, 30);
    putpixel(5, 7, 3);
    ASSERT_TRUE(host::write_png(vga, dir + "/g.png"));
    Picture pic = read_png(dir + "/g.png");
    ASSERT_EQ(pic.width, 640);
    ASSERT_EQ(pic.height, 480);
    EXPECT_EQ(pic.at(0, 0), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(pic.at(639, 479), (std::array<int, 3>{170, 85, 0}));
    // Six-bit DAC levels scaled to eight bits, rounding down: 10, 20 and 30 become 40, 80 and 121.
    EXPECT_EQ(pic.at(5, 7), (std::array<int, 3>{10 * 255 / 63, 20 * 255 / 63, 30 * 255 / 63}));
    EXPECT_EQ(pic.at(1, 0), (std::array<int, 3>{0, 0, 0}));
}

TEST_F(Snapshots, TextScreenInTheEightBySixteenFont) {
    auto &vga = machine::pc().vga;
    vga.cells[0] = 0x1E00 | 'A';             // yellow on blue
    // Cell 1999, the last of 80 by 25, so its glyph starts at pixel (79 * 8, 24 * 16) = (632,
    // 384), as checked below.
    vga.cells[80 * 24 + 79] = 0xCF00 | 'Z';  // blink bit: background stays red (bits 6-4)
    ASSERT_TRUE(host::write_png(vga, dir + "/t.png"));
    Picture pic = read_png(dir + "/t.png");
    ASSERT_EQ(pic.width, 640);
    ASSERT_EQ(pic.height, 400);
    const std::array<int, 3> yellow{255, 255, 85}, blue{0, 0, 170}, white{255, 255, 255},
        red{170, 0, 0}, grey{170, 170, 170}, black{0, 0, 0};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
            // Bit 7 of a font row is its leftmost pixel.
            bool ink = machine::font8x16['A'][y] & (0x80 >> x);
            EXPECT_EQ(pic.at(x, y), ink ? yellow : blue) << x << "," << y;
            ink = machine::font8x16['Z'][y] & (0x80 >> x);
            EXPECT_EQ(pic.at(632 + x, 384 + y), ink ? white : red) << x << "," << y;
        }
    // A blank cell of the standard attribute.
    EXPECT_EQ(pic.at(8, 0), black);
    vga.cells[1] = 0x0700 | '-';
    ASSERT_TRUE(host::write_png(vga, dir + "/t2.png"));
    pic = read_png(dir + "/t2.png");
    int ink = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 8; x < 16; ++x) ink += pic.at(x, y) == grey;
    // Asks only for some grey in the cell, not for the exact shape of the glyph.
    EXPECT_GT(ink, 0);
}

TEST_F(Snapshots, UnwritablePathIsReported) {
    EXPECT_FALSE(host::write_png(machine::pc().vga, dir + "/no-such-dir/x.png"));
}

} // namespace
