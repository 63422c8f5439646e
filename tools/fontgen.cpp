// Build-time tool: turns an 8x8 and an 8x16 console font (PSF version 1 or 2, gzip
// compressed) into a C++ source with two tables indexed by character code. A font's
// Unicode table says which glyph draws which character; codes 0x20-0x7E and 0xA0-0xFF are
// looked up by the same code point, the control codes and 0x7F-0x9F are left blank.
//
// Usage: fontgen FONT8.psf.gz FONT16.psf.gz OUTPUT.cpp
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

struct Font {
    int height = 0;
    std::vector<std::vector<std::uint8_t>> glyphs;   // rows of one byte, bit 7 leftmost
    std::map<std::uint32_t, std::size_t> by_unicode; // code point -> glyph
};

bool fail(const std::string &what) {
    std::fprintf(stderr, "fontgen: %s\n", what.c_str());
    return false;
}

bool read_gzip(const char *path, std::vector<std::uint8_t> &out) {
    gzFile in = gzopen(path, "rb");
    if (!in) return fail(std::string(path) + ": cannot open");
    std::uint8_t buffer[16384];
    int n;
    while ((n = gzread(in, buffer, sizeof buffer)) > 0) out.insert(out.end(), buffer, buffer + n);
    bool ok = n == 0;
    gzclose(in);
    return ok || fail(std::string(path) + ": not a readable gzip file");
}

std::uint32_t le32(const std::vector<std::uint8_t> &d, std::size_t at) {
    return std::uint32_t(d[at]) | std::uint32_t(d[at + 1]) << 8 | std::uint32_t(d[at + 2]) << 16 |
           std::uint32_t(d[at + 3]) << 24;
}

// PSF1: 2-byte magic, mode, glyph height; 256 or 512 glyphs of one byte per row; then for
// every glyph 16-bit code points up to 0xFFFF (0xFFFE starts combining sequences).
bool parse_psf1(const std::vector<std::uint8_t> &d, Font &f) {
    int mode = d[2];
    f.height = d[3];
    std::size_t count = (mode & 1) ? 512 : 256;
    std::size_t at = 4;
    if (d.size() < at + count * f.height) return fail("PSF1 font is truncated");
    for (std::size_t g = 0; g < count; ++g, at += f.height)
        f.glyphs.emplace_back(d.begin() + at, d.begin() + at + f.height);
    if (!(mode & 2)) return true;
    for (std::size_t g = 0; g < count && at + 1 < d.size();) {
        std::uint32_t u = d[at] | d[at + 1] << 8;
        at += 2;
        if (u == 0xFFFF) {
            ++g;
        } else if (u == 0xFFFE) {
            while (at + 1 < d.size() && (d[at] | d[at + 1] << 8) != 0xFFFF) at += 2;
        } else {
            f.by_unicode.emplace(u, g);
        }
    }
    return true;
}

// PSF2: 32-byte header (magic, version, header size, flags, glyph count, bytes per glyph,
// height, width); rows padded to whole bytes; the Unicode table in UTF-8, 0xFF ends a
// glyph's entries and 0xFE starts sequences.
bool parse_psf2(const std::vector<std::uint8_t> &d, Font &f) {
    if (d.size() < 32) return fail("PSF2 header is truncated");
    std::uint32_t header = le32(d, 8), flags = le32(d, 12), count = le32(d, 16),
                  size = le32(d, 20), height = le32(d, 24), width = le32(d, 28);
    if (width > 8 || size != height) return fail("font is not 8 pixels wide");
    f.height = int(height);
    std::size_t at = header;
    if (d.size() < at + std::size_t(count) * size) return fail("PSF2 font is truncated");
    for (std::uint32_t g = 0; g < count; ++g, at += size)
        f.glyphs.emplace_back(d.begin() + at, d.begin() + at + size);
    if (!(flags & 1)) return true;
    for (std::uint32_t g = 0; g < count && at < d.size();) {
        std::uint8_t b = d[at];
        if (b == 0xFF) {
            ++g;
            ++at;
        } else if (b == 0xFE) {
            while (at < d.size() && d[at] != 0xFF) ++at;
        } else {
            int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
            std::uint32_t u = extra ? b & (0x3F >> extra) : b;
            ++at;
            for (int k = 0; k < extra && at < d.size(); ++k) u = u << 6 | (d[at++] & 0x3F);
            f.by_unicode.emplace(u, g);
        }
    }
    return true;
}

bool load(const char *path, int height, Font &f) {
    std::vector<std::uint8_t> d;
    if (!read_gzip(path, d)) return false;
    bool ok;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04)
        ok = parse_psf1(d, f);
    else if (d.size() >= 4 && d[0] == 0x72 && d[1] == 0xB5 && d[2] == 0x4A && d[3] == 0x86)
        ok = parse_psf2(d, f);
    else
        return fail(std::string(path) + ": not a PSF font");
    if (!ok) return false;
    if (f.height != height)
        return fail(std::string(path) + ": glyphs are " + std::to_string(f.height) +
                    " rows high, not " + std::to_string(height));
    return true;
}

bool drawn(unsigned code) { return (code >= 0x20 && code <= 0x7E) || code >= 0xA0; }

void emit(std::FILE *out, const char *name, const Font &f) {
    std::fprintf(out, "const unsigned char %s[256][%d] = {\n", name, f.height);
    for (unsigned code = 0; code < 256; ++code) {
        std::fprintf(out, "    {");
        const std::vector<std::uint8_t> *glyph = nullptr;
        if (drawn(code)) {
            auto it = f.by_unicode.find(code);
            if (it != f.by_unicode.end()) glyph = &f.glyphs[it->second];
            else if (f.by_unicode.empty() && code < f.glyphs.size()) glyph = &f.glyphs[code];
        }
        for (int r = 0; r < f.height; ++r)
            std::fprintf(out, "%s0x%02X", r ? ", " : "", glyph ? (*glyph)[r] : 0);
        std::fprintf(out, "}, // 0x%02X\n", code);
    }
    std::fprintf(out, "};\n\n");
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fontgen FONT8.psf.gz FONT16.psf.gz OUTPUT.cpp\n");
        return 2;
    }
    Font f8, f16;
    if (!load(argv[1], 8, f8) || !load(argv[2], 16, f16)) return 1;
    for (unsigned code = 0x20; code <= 0x7E; ++code)
        if (!f8.by_unicode.empty() && !f8.by_unicode.count(code))
            return fail("8x8 font lacks ASCII character " + std::to_string(code)), 1;
    std::string tmp = std::string(argv[3]) + ".tmp";
    std::FILE *out = std::fopen(tmp.c_str(), "w");
    if (!out) return fail(tmp + ": cannot create"), 1;
    std::fprintf(out, "// Generated at build time from %s and %s.\n", argv[1], argv[2]);
    std::fprintf(out, "#include \"platform/machine/fonts.h\"\n\nnamespace machine {\n\n");
    emit(out, "font8x8", f8);
    emit(out, "font8x16", f16);
    std::fprintf(out, "} // namespace machine\n");
    if (std::fclose(out) != 0 || std::rename(tmp.c_str(), argv[3]) != 0)
        return fail(std::string(argv[3]) + ": cannot write"), 1;
    return 0;
}
