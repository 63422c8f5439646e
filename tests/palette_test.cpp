// Graphics mode and the palettes: what each index shows with the colour and the grey
// palette, what the mode set leaves, and the text colours after leaving graphics.
#include <gtest/gtest.h>

#include "platform/graphics.h"
#include "shell/screens.h"
#include "shell/settings.h"
#include "support.h"

using namespace testing_support;

namespace {

struct Colour {
    int r, g, b;
    bool operator==(const Colour &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Colour &c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

Colour shown(int index) {
    machine::Rgb6 c = machine::pc().vga.shown(std::uint8_t(index));
    return {c.r, c.g, c.b};
}

// What each index of the colour palette looks like on the DAC's 0..63 scale.
const Colour colours[16] = {{0, 0, 0},    {0, 0, 21},   {0, 0, 42},   {0, 0, 63},
                            {0, 21, 63},  {42, 0, 42},  {42, 0, 21},  {42, 0, 0},
                            {63, 0, 0},   {63, 21, 0},  {63, 42, 0},  {0, 63, 21},
                            {42, 63, 0},  {63, 63, 21}, {63, 63, 42}, {63, 63, 63}};

// The sixteen text colours of a VGA after a mode set.
const Colour text_colours[16] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                 {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                 {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                 {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};

class Palettes : public ::testing::Test {
  protected:
    void SetUp() override {
        fresh_machine();
        saved_grey = grey;
    }
    void TearDown() override {
        closegraph();
        grey = saved_grey;
    }
    std::int16_t saved_grey = 0;
};

TEST_F(Palettes, AnyGreyOtherThanMinusOneGivesColours) {
    for (int g : {0, 1, -2}) {
        grey = std::int16_t(g);
        ASSERT_EQ(setupgraph(), -1) << g;
        for (int i = 0; i < 16; ++i) EXPECT_EQ(shown(i), colours[i]) << "grey " << g << " index " << i;
    }
}

TEST_F(Palettes, GreyIsOnBeforeTheFirstFrameIsDrawn) {
    grey = -1;
    std::uint64_t before = machine::pc().vga.version.load();
    ASSERT_EQ(setupgraph(), -1);
    EXPECT_GT(machine::pc().vga.version.load(), before);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(shown(i), (Colour{4 * i + 3, 4 * i + 3, 4 * i + 3})) << i;
        EXPECT_EQ(machine::pc().vga.palette[i], i);
    }
    // Only DAC registers 0..15 change.
    EXPECT_EQ(machine::pc().vga.dac[0x3F].r, 63);
    EXPECT_EQ(machine::pc().vga.dac[0x14].g, 21);
}

TEST_F(Palettes, OldPaletteIsTheOneTheModeSetLeft) {
    grey = -1;
    setupgraph();
    oldpalette = {};
    setupgraph(); // entered again while on: read afresh from the new mode set
    const signed char standard[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                      0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    EXPECT_EQ(oldpalette.size, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(oldpalette.colors[i], standard[i]) << i;
}

TEST_F(Palettes, SwitchingBackToColoursClearsTheScreenAndRestoresTheDac) {
    grey = -1;
    setupgraph();
    putpixel(10, 10, 9);
    grey = 0;
    setupgraph();
    EXPECT_EQ(getpixel(10, 10), 0u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(shown(i), colours[i]) << i;
}

TEST_F(Palettes, LeavingGraphicsGivesTheNormalTextColours) {
    for (int g : {-1, 0}) {
        grey = std::int16_t(g);
        setupgraph();
        closegraph();
        EXPECT_FALSE(machine::pc().vga.graphics);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(shown(i), text_colours[i]) << "grey " << g << " " << i;
        // The exit path hands oldpalette over in text mode: no effect.
        struct palettetype odd = newpalette;
        setallpalette(&odd);
        setpalette(7, 0x3F);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(shown(i), text_colours[i]) << i;
    }
}

TEST_F(Palettes, NoGraphicsModeLeavesThePalettesAlone) {
    machine::pc().vga.present = false;
    grey = -1;
    oldpalette = {};
    EXPECT_EQ(setupgraph(), 0);
    EXPECT_EQ(oldpalette.size, 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(shown(i), text_colours[i]) << i;
}

} // namespace
