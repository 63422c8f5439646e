// Reading the receive screens back: text drawn in the 8x8 graphics font, found again in a
// 640x480 array of colour indices (the VGA's framebuffer or an unpacked FSn.PIX).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/fonts.h"
#include "platform/machine/vga.h"
#include "support.h"
#include "transmit/mthell.h"

namespace receive_support {

constexpr int width = machine::Vga::width, height = machine::Vga::height;
using Screen = std::vector<std::uint8_t>; // width x height colour indices, row by row

inline Screen framebuffer() {
    auto &p = machine::pc().vga.pixels;
    return Screen(p.begin(), p.end());
}

// FSn.PIX: 480 rows of 320 bytes, left pixel in the high nibble. Empty when the size is wrong.
inline Screen unpack_pix(const std::string &bytes) {
    if (bytes.size() != std::size_t(width * height / 2)) return {};
    Screen s(std::size_t(width * height));
    for (std::size_t i = 0; i < bytes.size(); i++) {
        auto b = std::uint8_t(bytes[i]);
        s[2 * i] = b >> 4;
        s[2 * i + 1] = b & 15;
    }
    return s;
}

inline std::uint8_t at(const Screen &s, int x, int y) {
    return s[std::size_t(y) * width + std::size_t(x)];
}

// The n characters whose 8x8 cells start at (x, y), reading pixels of colour ink as set;
// a cell that matches no printable glyph reads as '?'.
inline std::string text_at(const Screen &s, int x, int y, int n, int ink = 15) {
    std::string out;
    for (int k = 0; k < n; k++) {
        unsigned char cell[8] = {};
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++) {
                int px = x + 8 * k + c, py = y + r;
                if (px < width && py < height && at(s, px, py) == ink) cell[r] |= 0x80 >> c;
            }
        char found = '?';
        for (int ch = 32; ch < 127 && found == '?'; ch++) {
            bool same = true;
            for (int r = 0; r < 8 && same; r++)
                same = machine::font8x8[ch][r] == cell[r];
            if (same) found = char(ch);
        }
        out += found;
    }
    return out;
}

// The text at (x, y) of the expected length plus the blank cell after it, so a longer text
// than expected shows.
inline std::string line_at(const Screen &s, int x, int y, const std::string &expected) {
    return text_at(s, x, y, int(expected.size()) + 1);
}

// A 640x480 PNG snapshot as RGB triples, row by row; empty when it is not such a picture.
inline std::vector<std::uint8_t> read_png_rgb(const std::string &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    bool ok = png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) &&
              int(image.width) == width && int(image.height) == height;
    png_image_free(&image);
    if (!ok) return {};
    return rgb;
}

// The same as colour indices: white pixels as 15, anything else as 0 (enough to read the
// white texts and traces).
inline Screen read_png_white(const std::string &path) {
    std::vector<std::uint8_t> rgb = read_png_rgb(path);
    if (rgb.empty()) return {};
    Screen s(std::size_t(width * height));
    for (std::size_t i = 0; i < s.size(); i++)
        s[i] = rgb[3 * i] == 255 && rgb[3 * i + 1] == 255 && rgb[3 * i + 2] == 255 ? 15 : 0;
    return s;
}

// The settings record as DEFAULT.TXT holds it.
struct Settings {
    int decim = 1, windowtype = 1, lg = 0, grey = 0, nsamples = 512;
    double logslope = 2.8, logbg = 6.0, slope = 0.0001, bg = 0.0;
    int botty = 1;
    std::string callsign = "G4XYZ";
    int arrayfac = 1, dispupdown = 0;

    std::string text() const {
        char b[512];
        std::snprintf(b, sizeof b, "%d\n%d\n%d\n%d\n%d\n%f\n%f\n%f\n%f\n%d\n%s\n%d\n%d\n", decim,
                      windowtype, lg, grey, nsamples, logslope, logbg, slope, bg, botty,
                      callsign.c_str(), arrayfac, dispupdown);
        return b;
    }
    static Settings parse(const std::string &text) {
        Settings s;
        std::istringstream in(text);
        in >> s.decim >> s.windowtype >> s.lg >> s.grey >> s.nsamples >> s.logslope >> s.logbg >>
            s.slope >> s.bg >> s.botty >> s.callsign >> s.arrayfac >> s.dispupdown;
        return s;
    }
};

// The settings an operator reads MT-Hell with: the Hanning window, the logarithmic law with
// its background at 3, and half-overlapping blocks.
inline Settings reading_settings() {
    Settings s;
    s.lg = 1;
    s.windowtype = 2;
    s.logbg = 3;
    s.arrayfac = 2;
    return s;
}

// A 16-bit WAV file, mono or of interleaved frames of `channels` samples.
inline bool write_wav(const std::string &path, int rate, const std::vector<std::int16_t> &samples,
                      int channels = 1) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    bool ok =
        sf_write_short(f, samples.data(), sf_count_t(samples.size())) == sf_count_t(samples.size());
    return sf_close(f) == 0 && ok;
}

// A sound file's first channel as 16-bit samples, and its rate; empty when it cannot be read.
inline std::vector<std::int16_t> read_wav(const std::string &path, int &rate) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<std::int16_t> frames(std::size_t(info.frames) * std::size_t(info.channels));
    sf_count_t got = sf_readf_short(f, frames.data(), info.frames);
    sf_close(f);
    std::vector<std::int16_t> samples;
    for (sf_count_t i = 0; i < got; i++)
        samples.push_back(frames[std::size_t(i) * std::size_t(info.channels)]);
    rate = info.samplerate;
    return samples;
}

// A sound file as it reads to its end: a FLAC file that was never told its length reads
// as long as it goes.
struct Sound {
    bool opened = false;
    int rate = 0, format = 0;
    std::vector<std::int16_t> samples;
    std::string date; // the date field, empty when there is none
};

inline Sound read_sound(const std::string &path) {
    Sound s;
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return s;
    s.opened = true;
    s.rate = info.samplerate;
    s.format = info.format;
    if (const char *date = sf_get_string(f, SF_STR_DATE)) s.date = date;
    std::vector<std::int16_t> chunk(4096 * std::size_t(info.channels));
    for (sf_count_t got; (got = sf_readf_short(f, chunk.data(), 4096)) > 0;)
        for (sf_count_t i = 0; i < got; ++i)
            s.samples.push_back(chunk[std::size_t(i) * std::size_t(info.channels)]);
    sf_close(f);
    return s;
}

// seconds of a sine of the given amplitude and frequency.
inline std::vector<std::int16_t> tone(int rate, double seconds, double hz, double amplitude) {
    std::vector<std::int16_t> s(std::size_t(rate * seconds));
    for (std::size_t t = 0; t < s.size(); t++)
        s[t] = std::int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(t) / rate)));
    return s;
}

// MT-Hell read back off a waterfall picture (scanning bottom to top, one row per bin, so
// 512 samples or more): each line becomes the 7 bits of the tones that show within margin
// colours of the transmission's level, and the font's column bitmaps are found in them,
// one font column every column_seconds. A gap of three columns or more is a word gap; a
// run no glyph matches reads '?'.
namespace mthell_reading {

constexpr double basehz = 850; // no tone sits here: row j of the font sounds at 850 + j * step

// A speed of the program's MT-Hell: how long a font column sounds and how far apart the
// seven tones are.
struct Speed {
    double column_seconds, stephz;
};
constexpr Speed fast{1102.0 / 11025, 25}; // menu 5: tones 875 ... 1025 Hz
constexpr Speed slow{1.0, 5};             // menu 6: tones 855 ... 885 Hz

// How a picture was painted: the width of a bin, the time from one line to the next, and
// the element of the transform at the band's bottom row (1, or what D made it).
struct Band {
    double binhz, line_seconds;
    int botty = 1;
};

// The band the waterfall paints with these settings: 5000 samples a second over the
// decimation, each line taking nsamples / 2^(arrayfac - 1) new ones.
inline Band band_of(const Settings &s) {
    double rate_hz = 5000.0 / s.decim;
    return {rate_hz / s.nsamples, s.nsamples / double(1 << (s.arrayfac - 1)) / rate_hz, s.botty};
}

constexpr int band_rows = 256, band_columns = 580;

// The colour of each tone in each line, tone j (1 ... 7) at index j: the brighter of the two
// rows nearest its frequency.
using ToneColours = std::vector<std::array<int, 8>>;
inline ToneColours tone_colours(const Screen &pic, const Band &band, const Speed &speed) {
    ToneColours colours(band_columns);
    for (int x = 0; x < band_columns; x++)
        for (int j = 1; j <= 7; j++) {
            double bin = (basehz + j * speed.stephz) / band.binhz;
            int &v = colours[std::size_t(x)][std::size_t(j)];
            v = 0;
            // Bin b is element b + 1, drawn band_rows - (element - botty) from the top.
            for (int b : {int(std::floor(bin)), int(std::ceil(bin))}) {
                int row = band_rows - (b + 1 - band.botty);
                if (row >= 0 && row <= band_rows) v = std::max(v, int(at(pic, x, row)));
            }
        }
    return colours;
}

// The transmission's level: the median, over the lines where some tone reaches colour 2,
// of the line's brightest tone; 0 when no line has one.
inline int ink_level(const ToneColours &colours) {
    std::vector<int> loud;
    for (const auto &line : colours) {
        int strongest = *std::max_element(line.begin(), line.end());
        if (strongest >= 2) loud.push_back(strongest);
    }
    if (loud.empty()) return 0;
    std::nth_element(loud.begin(), loud.begin() + long(loud.size() / 2), loud.end());
    return loud[loud.size() / 2];
}

inline int ink_level(const Screen &pic, const Band &band, const Speed &speed) {
    return ink_level(tone_colours(pic, band, speed));
}

inline std::vector<unsigned> line_bits(const Screen &pic, const Band &band, const Speed &speed,
                                       int margin) {
    ToneColours colours = tone_colours(pic, band, speed);
    std::vector<unsigned> bits(band_columns, 0);
    int level = ink_level(colours);
    if (level == 0) return bits;
    int threshold = std::max(2, level - margin);
    for (int x = 0; x < band_columns; x++)
        for (int j = 1; j <= 7; j++)
            if (colours[std::size_t(x)][std::size_t(j)] >= threshold)
                bits[std::size_t(x)] |= 1u << (j - 1);
    return bits;
}

// The fast speed on a band whose bottom row is bin 0.
inline std::vector<unsigned> line_bits(const Screen &pic, double binhz, int margin) {
    return line_bits(pic, Band{binhz, 0, 1}, fast, margin);
}

// font_columns(i) is glyph i's column count without trailing blanks, column(i, c) its
// bitmap, glyph_char(i) its character, for i below glyphs. Each glyph is the one whose
// columns, and the blank column after them, differ from the lines in the fewest bits, at
// the best start within half a column of where the ink begins; a glyph read over the air
// may differ in up to tolerance bits, as an operator still reads a letter with a speck
// missing.
template <class Columns, class Column, class Char>
std::string read(const Screen &pic, const Band &band, const Speed &speed, int margin, int glyphs,
                 Columns font_columns, Column column, Char glyph_char, int tolerance = 0) {
    std::vector<unsigned> lines = line_bits(pic, band, speed, margin);
    double period = speed.column_seconds / band.line_seconds;
    auto sample = [&](double k) -> long {
        long i = std::lround(k);
        return i >= 0 && i < long(lines.size()) ? long(lines[std::size_t(i)]) : -1;
    };
    auto differing = [&](double start, int i) {
        int n = font_columns(i), bits = 0;
        for (int c = 0; c <= n && bits <= tolerance; c++) {
            long got = sample(start + (c + 0.5) * period);
            unsigned want = c < n ? unsigned(column(i, c)) : 0;
            bits += got < 0 ? 8 : std::popcount(unsigned(got) ^ want);
        }
        return bits;
    };
    std::string text;
    std::size_t k = 0, gap_start = 0;
    while (k < lines.size()) {
        if (lines[k] == 0) {
            k++;
            continue;
        }
        if (!text.empty() && double(k - gap_start) >= 3 * period) text += ' ';
        int best = -1, fewest = tolerance + 1;
        double best_start = 0;
        for (double start = double(k) - 0.5 * period; start <= double(k) + 0.5 * period && fewest;
             start += 0.1)
            for (int i = 0; i < glyphs && fewest; i++) {
                int bits = differing(start, i);
                if (bits < fewest) {
                    fewest = bits;
                    best = i;
                    best_start = start;
                }
            }
        if (best >= 0) {
            text += glyph_char(best);
            k = std::size_t(std::max(0L, std::lround(best_start + font_columns(best) * period)));
        }
        while (k < lines.size() && lines[k] != 0)
            k++;
        if (best < 0) text += '?';
        gap_start = k;
    }
    return text;
}

// Reads the text with the program's own font; a glyph's trailing blank columns join the gap
// after it.
inline std::string read_with_font(const Screen &pic, const Band &band, const Speed &speed,
                                  int margin, int tolerance = 0) {
    return read(
        pic, band, speed, margin, nlets,
        [](int i) {
            int n = lets[i].nel;
            while (n > 0 && lets[i].el[n - 1] == 0)
                n--;
            return n;
        },
        [](int i, int c) { return unsigned(lets[i].el[c]); }, [](int i) { return vocab[i]; },
        tolerance);
}

// The fast speed on a band whose bottom row is bin 0, lines line_seconds apart.
inline std::string read_with_font(const Screen &pic, double binhz, double line_seconds, int margin,
                                  int tolerance = 0) {
    return read_with_font(pic, Band{binhz, line_seconds, 1}, fast, margin, tolerance);
}

// The lines with ink as rows of seven marks, lowest tone first, for a failure message.
inline std::string show_lines(const Screen &pic, const Band &band, const Speed &speed, int margin) {
    std::vector<unsigned> lines = line_bits(pic, band, speed, margin);
    std::string out;
    for (std::size_t x = 0; x < lines.size(); x++) {
        if (lines[x] == 0) continue;
        out += std::to_string(x) + " ";
        for (int j = 0; j < 7; j++)
            out += lines[x] >> j & 1 ? '#' : '.';
        out += '\n';
    }
    return out;
}

inline std::string show_lines(const Screen &pic, double binhz, int margin) {
    return show_lines(pic, Band{binhz, 0, 1}, fast, margin);
}

} // namespace mthell_reading

// The terminal's CW identification, "DE G4XYZ" at 850 Hz, as a receiver would hand it over:
// a transcript line to read. Made once, by the program's own transmitter.
inline const std::string &identification_wav() {
    static const std::string wav = [] {
        std::string dir = testing_support::temp_dir();
        testing_support::write_file(dir + "/DEFAULT.TXT", Settings{}.text());
        testing_support::RunResult run =
            testing_support::run_script(dir, "line 4\nline 7\n", {"--tx", "ident.wav"});
        EXPECT_EQ(run.status, 0) << run.err;
        return testing_support::read_file(dir + "/ident.wav");
    }();
    return wav;
}

} // namespace receive_support
