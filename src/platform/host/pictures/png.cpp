/*
 * Turns the emulated VGA screen into PNG by two routes. indexed_screen() packs a graphics screen
 * into four-bit pixels with their sixteen colours, and encode_png() compresses that copy in memory
 * without needing the VGA, so it can run later and on another thread. write_png() instead has
 * screen_rgb() expand a graphics or text screen to 24-bit colour and writes it straight to a path.
 * screen_rgb() takes the VGA's mutex itself, while indexed_screen() leaves the locking to its
 * caller.
 */
#include "platform/host/pictures/png.h"

#include <array>
#include <cerrno>
#include <csetjmp>
#include <new>
#include <png.h>

#include "platform/machine/fonts.h"

namespace host {

namespace {

constexpr int cell_width = 8;
constexpr int cell_height = 16;

// The DAC's 6-bit levels on the 8-bit scale.
std::uint8_t level8(std::uint8_t v) { return std::uint8_t(v * 255 / 63); }

} // namespace

std::array<std::array<std::uint8_t, 3>, 16> shown_colours(const machine::Vga &vga) {
    std::array<std::array<std::uint8_t, 3>, 16> shown;
    for (int i = 0; i < 16; ++i) {
        machine::Rgb6 c = vga.shown(std::uint8_t(i));
        // Six bits stretched to eight, rounding down: 63 gives 255 and 32 gives 8160 / 63 = 129.
        shown[i] = {level8(c.r), level8(c.g), level8(c.b)};
    }
    return shown;
}

IndexedPicture indexed_screen(const machine::Vga &vga) {
    IndexedPicture picture;
    picture.packed.resize(IndexedPicture::bytes);
    const std::uint8_t *in = vga.pixels.data();
    for (std::uint8_t &byte : picture.packed) {
        // The left pixel takes the high four bits, the order PNG wants at bit depth 4: pixels 3
        // and 10 become 0x3A. Two pixels are read for each packed byte, so vga.pixels must hold at
        // least twice IndexedPicture::bytes.
        byte = std::uint8_t((in[0] & 15) << 4 | (in[1] & 15));
        in += 2;
    }
    picture.colours = shown_colours(vga);
    return picture;
}

namespace {

// Given to libpng as both its io and its error pointer: append() finds the output through it, and
// failed() leaves its message there before jumping.
struct Encoding {
    std::vector<std::uint8_t> *out;
    std::string error;
};

void append(png_structp png, png_bytep data, png_size_t length) {
    auto *e = static_cast<Encoding *>(png_get_io_ptr(png));
    try {
        e->out->insert(e->out->end(), data, data + length);
    } catch (const std::bad_alloc &) {
        png_error(png, "out of memory"); // no exception may pass through libpng
    }
}

// Has to be supplied: libpng's default flush would treat the io pointer as a FILE, and it is an
// Encoding.
void flush(png_structp) {}

// libpng does not allow an error handler to return, so this one jumps to the setjmp in
// run_encoder().
void failed(png_structp png, png_const_charp message) {
    static_cast<Encoding *>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

// Swallows the warnings libpng would otherwise print on stderr.
void warned(png_structp, png_const_charp) {}

// libpng reports an error by a long jump back to its setjmp: the calls that may jump are
// kept in this frame, which owns nothing that would need a destructor.
bool run_encoder(png_structp png, png_infop info, png_colorp palette, png_textp chunks,
                 int chunk_count, png_bytepp rows) {
    // setjmp gives 0 at first; an error in a call below comes back here with 1.
    if (setjmp(png_jmpbuf(png))) return false;
    // The header is set before the palette because libpng checks the palette's size against the
    // bit depth: 4 bits allow the 16 entries.
    png_set_IHDR(png, info, IndexedPicture::width, IndexedPicture::height, 4,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, 16);
    if (chunk_count > 0) png_set_text(png, info, chunks, chunk_count);
    // A palette picture gains nothing from row filters (libpng's own advice for them).
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_rows(png, info, rows);
    // The calls above only record settings; the bytes reach append() from here.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

} // namespace

bool encode_png(const IndexedPicture &picture, const std::vector<PngText> &texts,
                std::vector<std::uint8_t> &out, std::string &error) {
    out.clear();
    // The row pointers below span exactly this many bytes, so a shorter picture would be read past
    // its end.
    if (picture.packed.size() != IndexedPicture::bytes) {
        error = "the picture has the wrong size";
        return false;
    }
    png_color palette[16];
    for (int i = 0; i < 16; ++i)
        palette[i] = {picture.colours[i][0], picture.colours[i][1], picture.colours[i][2]};
    std::vector<png_text> chunks(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Zeroing leaves the language fields of an iTXt chunk null, which libpng takes as empty.
        // The key and text pointers refer into texts, which outlives the encoding.
        chunks[i] = {};
        // tEXt holds Latin-1; a text with other bytes (a UTF-8 file name) goes in iTXt.
        bool ascii = true;
        for (unsigned char c : texts[i].value) ascii = ascii && c < 0x80;
        chunks[i].compression = ascii ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
        chunks[i].key = const_cast<char *>(texts[i].key.c_str());
        chunks[i].text = const_cast<char *>(texts[i].value.c_str());
        chunks[i].text_length = texts[i].value.size();
    }
    std::vector<png_bytep> rows(IndexedPicture::height);
    for (int y = 0; y < IndexedPicture::height; ++y)
        rows[y] = const_cast<png_bytep>(&picture.packed[std::size_t(y) * (IndexedPicture::width / 2)]);

    Encoding e{&out, {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e, failed, warned);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr;
    if (ok) {
        out.reserve(64 * 1024);
        png_set_write_fn(png, &e, append, flush);
        ok = run_encoder(png, info, palette, chunks.data(), int(chunks.size()), rows.data());
    }
    // Reached after success and failure alike, since the jump ends inside run_encoder(); it
    // accepts a null png or info.
    png_destroy_write_struct(&png, &info);
    if (!ok) {
        // The message is empty when libpng returned a null struct without calling failed().
        // Clearing out then keeps a partly encoded PNG from the caller.
        error = e.error.empty() ? "out of memory" : e.error;
        out.clear();
    }
    return ok;
}

void screen_rgb(const machine::Vga &vga, std::vector<std::uint8_t> &rgb, int &width, int &height) {
    using machine::Vga;
    bool graphics;
    std::array<std::uint8_t, 16> palette;
    std::array<machine::Rgb6, 256> dac;
    std::vector<std::uint8_t> pixels;
    std::array<std::uint16_t, Vga::text_columns * Vga::text_rows> cells;
    {
        // Only the copying is done under the lock, so the slower conversion does not hold up
        // whoever draws. cells stays unset in graphics mode, and that branch returns before
        // reading it.
        std::lock_guard lock(vga.mutex);
        graphics = vga.graphics;
        palette = vga.palette;
        dac = vga.dac;
        if (graphics)
            pixels.assign(vga.pixels.begin(), vga.pixels.end());
        else
            cells = vga.cells;
    }
    // The sixteen colours an index or attribute nibble shows as.
    std::array<std::array<std::uint8_t, 3>, 16> shown;
    // Works on the copies, because shown_colours() would read the VGA again after the lock is
    // released.
    for (int i = 0; i < 16; ++i) {
        machine::Rgb6 c = dac[palette[i] & 63];
        shown[i] = {level8(c.r), level8(c.g), level8(c.b)};
    }
    // A text line writes text_columns * cell_width pixels, which must equal this width for the
    // buffer to fit.
    width = Vga::width;
    height = graphics ? Vga::height : Vga::text_rows * cell_height;
    rgb.resize(std::size_t(width) * height * 3);
    std::uint8_t *out = rgb.data();
    if (graphics) {
        for (std::uint8_t index : pixels) {
            const auto &c = shown[index & 15];
            *out++ = c[0];
            *out++ = c[1];
            *out++ = c[2];
        }
        return;
    }
    // Text: character in the low byte, text colour in attribute bits 3-0, background in
    // bits 6-4.
    for (int y = 0; y < height; ++y) {
        int row = y / cell_height, line = y % cell_height;
        for (int column = 0; column < Vga::text_columns; ++column) {
            // Cell 0x1F41 is character 0x41 in colour 15 on background 1. The top attribute bit is
            // ignored, so 0x9F41 looks the same. In the glyph's row, bit 0x80 is the leftmost
            // pixel.
            std::uint16_t cell = cells[row * Vga::text_columns + column];
            unsigned bits = machine::font8x16[cell & 0xFF][line];
            unsigned attribute = cell >> 8;
            const auto &fg = shown[attribute & 15];
            const auto &bg = shown[(attribute >> 4) & 7];
            for (int x = 0; x < cell_width; ++x) {
                const auto &c = (bits & (0x80 >> x)) ? fg : bg;
                *out++ = c[0];
                *out++ = c[1];
                *out++ = c[2];
            }
        }
    }
}

bool write_png(const machine::Vga &vga, const std::string &path) {
    std::vector<std::uint8_t> rgb;
    int width, height;
    screen_rgb(vga, rgb, width, height);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    // errno carries the reason to the caller: cleared so that an old value is not reported, and
    // set to EIO when the failed write left none.
    errno = 0;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        if (errno == 0) errno = EIO;
        png_image_free(&image);
        return false;
    }
    return true;
}

} // namespace host
