// The graphics library over the VGA's 640x480 16-colour mode. Its own state (viewport,
// colours, current position, last error) lives here, the picture in the VGA. Every drawing
// operation changes the framebuffer under the VGA's drawing lock once (the lock itself
// only while a display shares the screen) and marks the rectangle it drew in once (nothing
// when it drew nothing).
#include "platform/graphics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/machine/events.h"
#include "platform/machine/fonts.h"
#include "platform/machine/machine.h"
#include "platform/machine/picture_notices.h"

namespace {

constexpr int maxx = machine::Vga::width - 1;
constexpr int maxy = machine::Vga::height - 1;
constexpr int white = 15;
constexpr int glyph_size = 8;
constexpr int palette_entries = 16;
constexpr int colour_code_mask = 63;

struct Rect {
    long long left, top, right, bottom; // screen coordinates, both corners included
};

struct Viewport {
    int left = 0, top = 0, right = maxx, bottom = maxy;
    bool clip = true;
};

Viewport vp;
int drawcolour = white;
int fillpattern = SOLID_FILL;
int fillcolour = white;
int cpx = 0, cpy = 0; // current position, viewport coordinates
int lasterror = grOk;
bool failed = false; // the last initgraph could not enter graphics mode

machine::Vga &vga() {
    return machine::pc().vga;
}

[[noreturn]] void nographics() {
    static const char message[] =
        "Graphics error: graphics mode could not be entered (no VGA found)\n";
    cprintf("%s", message);
    std::fputs(message, stderr);
    std::exit(1);
}

// The VGA to draw on, or null while graphics mode is off. Drawing after a failed entry
// into graphics mode ends the program: the callers never look at the entry's result.
machine::Vga *canvas() {
    machine::Vga &v = vga();
    if (v.graphics) return &v;
    if (failed) nographics();
    return nullptr;
}

// What drawing may touch: the viewport when clipping is on, else the whole screen.
Rect cliprect() {
    if (vp.clip) return Rect{vp.left, vp.top, vp.right, vp.bottom};
    return Rect{0, 0, maxx, maxy};
}

void plot(machine::Vga &v, const Rect &c, long long x, long long y, std::uint8_t ink) {
    if (x < c.left || x > c.right || y < c.top || y > c.bottom) return;
    v.pixels[std::size_t(y) * machine::Vga::width + std::size_t(x)] = ink;
}

// The framebuffer's columns left..right of rows top..bottom were drawn on: one change
// mark for the whole call.
void touched(machine::Vga &v, long long left, long long top, long long right, long long bottom) {
    if (top <= bottom && left <= right) v.touch_rect(int(left), int(top), int(right), int(bottom));
}

void fill(machine::Vga &v, Rect r, std::uint8_t ink) {
    Rect c = cliprect();
    r.left = std::max(r.left, c.left);
    r.top = std::max(r.top, c.top);
    r.right = std::min(r.right, c.right);
    r.bottom = std::min(r.bottom, c.bottom);
    if (r.left > r.right || r.top > r.bottom) return;
    {
        auto lock = v.drawing_lock();
        for (long long y = r.top; y <= r.bottom; ++y)
            std::memset(&v.pixels[std::size_t(y) * machine::Vga::width + std::size_t(r.left)], ink,
                        std::size_t(r.right - r.left + 1));
    }
    touched(v, r.left, r.top, r.right, r.bottom);
}

// A line along one axis, a single point among them: the part inside the clip rectangle,
// a run along the row or down the column, in one pass.
void drawstraight(machine::Vga &v, long long x1, long long y1, long long x2, long long y2,
                  const Rect &c, std::uint8_t ink) {
    long long left = std::max(std::min(x1, x2), c.left);
    long long right = std::min(std::max(x1, x2), c.right);
    long long top = std::max(std::min(y1, y2), c.top);
    long long bottom = std::min(std::max(y1, y2), c.bottom);
    if (left > right || top > bottom) return;
    {
        auto lock = v.drawing_lock();
        std::uint8_t *p = &v.pixels[std::size_t(top) * machine::Vga::width + std::size_t(left)];
        if (top == bottom)
            std::memset(p, ink, std::size_t(right - left + 1));
        else
            for (long long y = top; y <= bottom; ++y, p += machine::Vga::width)
                *p = ink;
    }
    touched(v, left, top, right, bottom);
}

// A Bresenham line between two screen points, both ends included. Along the major axis
// step i puts the minor coordinate at i * minor / major rounded to nearest, halves away
// from the start, which is what the incremental algorithm gives; only the steps inside
// the clip rectangle are visited, from the first of them worked out in closed form, so
// far-off end points cost nothing.
void drawline(machine::Vga &v, long long x1, long long y1, long long x2, long long y2) {
    Rect c = cliprect();
    std::uint8_t ink = std::uint8_t(drawcolour & 15);
    if (x1 == x2 && y1 == y2) { // a point
        if (x1 < c.left || x1 > c.right || y1 < c.top || y1 > c.bottom) return;
        {
            auto lock = v.drawing_lock();
            v.pixels[std::size_t(y1) * machine::Vga::width + std::size_t(x1)] = ink;
        }
        return touched(v, x1, y1, x1, y1);
    }
    if (x1 == x2 || y1 == y2) return drawstraight(v, x1, y1, x2, y2, c, ink);
    bool xmajor = std::llabs(x2 - x1) >= std::llabs(y2 - y1);
    // Work in (major, minor) coordinates.
    long long a1 = xmajor ? x1 : y1, b1 = xmajor ? y1 : x1;
    long long a2 = xmajor ? x2 : y2, b2 = xmajor ? y2 : x2;
    long long alo = xmajor ? c.left : c.top, ahi = xmajor ? c.right : c.bottom;
    long long da = std::llabs(a2 - a1), db = std::llabs(b2 - b1);
    int sa = a2 >= a1 ? 1 : -1, sb = b2 >= b1 ? 1 : -1;
    long long ifrom = sa > 0 ? alo - a1 : a1 - ahi;
    long long ito = sa > 0 ? ahi - a1 : a1 - alo;
    ifrom = std::max(ifrom, 0LL);
    ito = std::min(ito, da);
    if (ifrom > ito) return;
    // The minor coordinate at step i is floor((2 i db + da) / 2 da): the quotient q and the
    // remainder r of that division, carried from step to step (db <= da, so one carry).
    __int128 start = (__int128)2 * ifrom * db + da;
    long long q = (long long)(start / ((__int128)2 * da));
    long long r = (long long)(start % ((__int128)2 * da));
    long long top = c.bottom + 1, bottom = c.top - 1; // the rows drawn on
    long long left = c.right + 1, right = c.left - 1; // and the columns
    {
        auto lock = v.drawing_lock();
        for (long long i = ifrom; i <= ito; ++i) {
            long long a = a1 + sa * i, m = b1 + sb * q;
            long long x = xmajor ? a : m, y = xmajor ? m : a;
            if (x >= c.left && x <= c.right && y >= c.top && y <= c.bottom) {
                v.pixels[std::size_t(y) * machine::Vga::width + std::size_t(x)] = ink;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
            r += 2 * db;
            if (r >= 2 * da) {
                r -= 2 * da;
                ++q;
            }
        }
    }
    touched(v, left, top, right, bottom);
}

} // namespace

void initgraph(int *graphdriver, int *graphmode, const char *) {
    machine::Vga &v = vga();
    if (*graphdriver == DETECT) {
        *graphdriver = VGA;
        *graphmode = VGAHI;
    }
    if (!v.present) {
        lasterror = grNotDetected;
        failed = true;
        return;
    }
    if (*graphdriver != VGA) {
        lasterror = grInvalidDriver;
        failed = true;
        return;
    }
    if (*graphmode != VGAHI) {
        lasterror = grInvalidMode;
        failed = true;
        return;
    }
    v.set_graphics_mode();
    machine::event("graphics-on");
    vp = Viewport{};
    drawcolour = white;
    fillpattern = SOLID_FILL;
    fillcolour = white;
    cpx = cpy = 0;
    lasterror = grOk;
    failed = false;
}

int graphresult() {
    int e = lasterror;
    lasterror = grOk;
    return e;
}

void closegraph() {
    failed = false;
    if (vga().graphics) {
        vga().set_text_mode();
        machine::event("graphics-off");
    }
}

void cleardevice() {
    machine::Vga *v = canvas();
    if (!v) return;
    {
        std::lock_guard lock(v->mutex);
        v->pixels.fill(0);
    }
    v->touch();
    cpx = cpy = 0;
}

void setviewport(int left, int top, int right, int bottom, int clip) {
    if (!canvas()) return;
    if (left < 0 || top < 0 || right > maxx || bottom > maxy || left > right || top > bottom) {
        lasterror = grError;
        return;
    }
    vp = Viewport{left, top, right, bottom, clip != 0};
    cpx = cpy = 0;
}

void clearviewport() {
    machine::Vga *v = canvas();
    if (!v) return;
    fill(*v, Rect{vp.left, vp.top, vp.right, vp.bottom}, 0);
    cpx = cpy = 0;
}

void setcolor(int colour) {
    drawcolour = colour & 15;
}
int getcolor() {
    return drawcolour;
}

void setfillstyle(int pattern, int colour) {
    fillpattern = pattern;
    fillcolour = colour & 15;
}

// Solid fill in the fill colour; the empty pattern fills with the background colour 0.
// Hatched patterns are not used by the system and fill solid.
void bar(int left, int top, int right, int bottom) {
    machine::Vga *v = canvas();
    if (!v) return;
    long long l = std::min(left, right), r = std::max(left, right);
    long long t = std::min(top, bottom), b = std::max(top, bottom);
    std::uint8_t ink = std::uint8_t(fillpattern == EMPTY_FILL ? 0 : fillcolour);
    fill(*v, Rect{vp.left + l, vp.top + t, vp.left + r, vp.top + b}, ink);
}

void moveto(int x, int y) {
    cpx = x;
    cpy = y;
}

void lineto(int x, int y) {
    machine::Vga *v = canvas();
    if (!v) return;
    drawline(*v, (long long)vp.left + cpx, (long long)vp.top + cpy, (long long)vp.left + x,
             (long long)vp.top + y);
    cpx = x;
    cpy = y;
}

// Each run is a straight line down or up the column: its rows cut at the clip rectangle and
// stored one under the other, the whole column under one lock and one change mark for the
// rows from the first to the last drawn.
void putcolumn(int x, int y, int step, int length, int count, const unsigned char *colours) {
    if (count <= 0) return;
    long long last = (long long)y + (long long)(count - 1) * step;
    machine::Vga *v = canvas();
    drawcolour = colours[count - 1] & 15;
    cpx = x;
    cpy = int(last); // where the last moveto leaves it; lineto moves it on when it draws
    if (!v) return;
    cpy = int(last + length - 1);
    Rect c = cliprect();
    long long sx = (long long)vp.left + x;
    if (sx < c.left || sx > c.right) return;
    // The rows the runs span from the first to the last: inside the clip rectangle (a
    // waterfall line in its band) each run is stored whole, with no cut to work out.
    long long first = (long long)vp.top + y, final = (long long)vp.top + last;
    long long top = std::min(first, final) + std::min(length - 1, 0);
    long long bottom = std::max(first, final) + std::max(length - 1, 0);
    if (top >= c.top && bottom <= c.bottom) {
        {
            auto lock = v->drawing_lock();
            constexpr std::ptrdiff_t width = machine::Vga::width;
            std::uint8_t *pixels = v->pixels.data();
            std::ptrdiff_t at = std::ptrdiff_t(first) * width + std::ptrdiff_t(sx);
            std::ptrdiff_t advance = std::ptrdiff_t(step) * width;
            if (length == 1) {
                for (int i = 0; i < count; ++i, at += advance)
                    pixels[at] = std::uint8_t(colours[i] & 15);
            } else {
                std::ptrdiff_t down = length >= 1 ? width : -width;
                long long rows = length >= 1 ? length : 2 - length;
                for (int i = 0; i < count; ++i, at += advance) {
                    std::uint8_t ink = std::uint8_t(colours[i] & 15);
                    std::ptrdiff_t q = at;
                    for (long long r = 0; r < rows; ++r, q += down)
                        pixels[q] = ink;
                }
            }
        }
        return touched(*v, sx, top, sx, bottom);
    }
    top = c.bottom + 1, bottom = c.top - 1; // the rows drawn on
    {
        auto lock = v->drawing_lock();
        std::uint8_t *column = &v->pixels[std::size_t(sx)];
        for (int i = 0; i < count; ++i) {
            long long a = (long long)vp.top + y + (long long)i * step, b = a + length - 1;
            long long from = std::max(std::min(a, b), c.top);
            long long to = std::min(std::max(a, b), c.bottom);
            if (from > to) continue;
            std::uint8_t ink = std::uint8_t(colours[i] & 15);
            for (long long row = from; row <= to; ++row)
                column[std::size_t(row) * machine::Vga::width] = ink;
            top = std::min(top, from);
            bottom = std::max(bottom, to);
        }
    }
    touched(*v, sx, top, sx, bottom);
}

void line(int x1, int y1, int x2, int y2) {
    machine::Vga *v = canvas();
    if (!v) return;
    drawline(*v, (long long)vp.left + x1, (long long)vp.top + y1, (long long)vp.left + x2,
             (long long)vp.top + y2);
}

// The 8x8 font, left to right from the top-left corner; only the glyphs' set pixels are
// drawn, so the background shows between the strokes.
void outtextxy(int x, int y, const char *text) {
    machine::Vga *v = canvas();
    if (!v) return;
    Rect c = cliprect();
    std::uint8_t ink = std::uint8_t(drawcolour & 15);
    long long left = (long long)vp.left + x, top = (long long)vp.top + y;
    if (!*text || left > c.right) return;
    long long first = left;
    {
        auto lock = v->drawing_lock();
        for (const char *p = text; *p; ++p, left += glyph_size) {
            if (left > c.right) break;
            const unsigned char *glyph = machine::font8x8[static_cast<unsigned char>(*p)];
            for (int row = 0; row < glyph_size; ++row)
                for (int col = 0; col < glyph_size; ++col)
                    if (glyph[row] & (0x80 >> col)) plot(*v, c, left + col, top + row, ink);
        }
    }
    touched(*v, std::max(first, c.left), std::max(top, c.top), std::min(left - 1, c.right),
            std::min(top + glyph_size - 1, c.bottom));
}

int getmaxx() {
    return maxx;
}
int getmaxy() {
    return maxy;
}
int getx() {
    return cpx;
}
int gety() {
    return cpy;
}

// The VGA has four bit planes: only the colour's low four bits reach the pixel.
void putpixel(int x, int y, int colour) {
    machine::Vga *v = canvas();
    if (!v) return;
    Rect c = cliprect();
    long long sx = (long long)vp.left + x, sy = (long long)vp.top + y;
    if (sx < c.left || sx > c.right || sy < c.top || sy > c.bottom) return;
    {
        auto lock = v->drawing_lock();
        plot(*v, c, sx, sy, std::uint8_t(colour & 15));
    }
    touched(*v, sx, sy, sx, sy);
}

// Reads relative to the viewport like the drawing; points off the screen read 0.
unsigned getpixel(int x, int y) {
    machine::Vga *v = canvas();
    if (!v) return 0;
    long long sx = (long long)vp.left + x, sy = (long long)vp.top + y;
    if (sx < 0 || sx > maxx || sy < 0 || sy > maxy) return 0;
    return v->pixels[std::size_t(sy) * machine::Vga::width + std::size_t(sx)];
}

void getpalette(struct palettetype *palette) {
    machine::Vga &v = vga();
    std::lock_guard lock(v.mutex);
    palette->size = palette_entries;
    for (int i = 0; i < palette_entries; ++i)
        palette->colors[i] = (signed char)v.palette[i];
}

// Palette changes take effect in graphics mode only; an entry of -1 is left as it is.
void setallpalette(const struct palettetype *palette) {
    machine::Vga &v = vga();
    if (!v.graphics) return;
    {
        std::lock_guard lock(v.mutex);
        int n = std::min<int>(palette->size, palette_entries);
        for (int i = 0; i < n; ++i)
            if (palette->colors[i] != -1)
                v.palette[i] = std::uint8_t(palette->colors[i] & colour_code_mask);
    }
    v.touch();
}

void setpalette(int colournum, int colour) {
    machine::Vga &v = vga();
    if (!v.graphics) return;
    if (colournum < 0 || colournum >= palette_entries) {
        lasterror = grError;
        return;
    }
    {
        std::lock_guard lock(v.mutex);
        v.palette[colournum] = std::uint8_t(colour & colour_code_mask);
    }
    v.touch();
}

// The BIOS video interrupt: the DAC colour register calls (AX=0x1010 sets register BX to
// red DH, green CH, blue CL; AX=0x1015 reads it back the same way). Other calls do nothing.
void bios_video(union REGS *in, union REGS *out) {
    constexpr unsigned char dac_functions = 0x10, set_one = 0x10, read_one = 0x15;
    union REGS r = *in;
    machine::Vga &v = vga();
    if (r.h.ah == dac_functions && r.h.al == set_one) {
        v.set_dac(r.x.bx & 0xFF, r.h.dh, r.h.ch, r.h.cl);
    } else if (r.h.ah == dac_functions && r.h.al == read_one) {
        std::lock_guard lock(v.mutex);
        machine::Rgb6 c = v.dac[r.x.bx & 0xFF];
        r.h.dh = c.r;
        r.h.ch = c.g;
        r.h.cl = c.b;
    }
    *out = r;
}

void picturesaved(const char *name) {
    machine::picture_saved(name);
}

void picturenotsaved(const char *name, int error) {
    machine::picture_not_saved(name, error);
}
