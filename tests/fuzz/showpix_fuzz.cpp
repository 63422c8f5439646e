// The replay of saved pictures on FS0.PIX as any file may be: it shows the file's first
// 153,600 bytes as the 640x480 screen, two pixels a byte with the left one in the high
// nibble, rows from the top; bytes a short file lacks show as two white pixels (15). It
// waits for one key on the picture, then leaves graphics mode.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "platform/machine/machine.h"
#include "shell/screens.h"

namespace {

constexpr std::size_t picture_bytes = 640 * 480 / 2;

// Gives one key, noting the screen the replay shows while it waits for it.
class Viewer : public machine::KeyFeeder {
  public:
    void at_wait_point() override {
        auto &m = machine::pc();
        if (given || !m.keyboard.empty()) return;
        graphics = m.vga.graphics;
        pixels.assign(m.vga.pixels.begin(), m.vga.pixels.end());
        m.keyboard.push_script(0x1C0D); // Enter
        given = true;
    }
    bool exhausted() const override { return given; }

    bool given = false;
    bool graphics = false;
    std::vector<std::uint8_t> pixels;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using fuzz::require;
    fuzz::private_dir();
    fuzz::write_file("FS0.PIX", data, size);
    auto &m = fuzz::fresh_machine();
    Viewer viewer;
    m.feeder = &viewer;
    showpix();
    m.feeder = nullptr;

    require(viewer.given, "the replay waits for a key on the picture");
    require(viewer.graphics, "the picture is shown in graphics mode");
    require(!m.vga.graphics, "the replay ends in text mode");
    for (std::size_t i = 0; i < picture_bytes; ++i) {
        unsigned byte = i < size ? data[i] : 0xFF;
        require(viewer.pixels[2 * i] == byte >> 4 && viewer.pixels[2 * i + 1] == (byte & 15),
                "every pixel shows its nibble of the file");
    }
    return 0;
}
