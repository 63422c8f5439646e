// A BGI-like graphics interface on the VGA's 640x480 16-colour mode: viewports with
// clipping, lines, bars, 8x8 text, pixels and palettes.
#pragma once

enum graphics_drivers { DETECT = 0, VGA = 9 };
enum graphics_modes { VGALO = 0, VGAMED = 1, VGAHI = 2 };
enum graphics_errors {
    grOk = 0,
    grNoInitGraph = -1,
    grNotDetected = -2,
    grFileNotFound = -3,
    grInvalidDriver = -4,
    grInvalidMode = -10,
    grError = -11
};
enum fill_patterns { EMPTY_FILL = 0, SOLID_FILL = 1 };

#define MAXCOLORS 15

struct palettetype {
    unsigned char size;
    signed char colors[MAXCOLORS + 1];
};

void initgraph(int *graphdriver, int *graphmode, const char *pathtodriver);
int graphresult();
void closegraph();
void cleardevice();
void setviewport(int left, int top, int right, int bottom, int clip);
void clearviewport();
void setcolor(int colour);
int getcolor();
void setfillstyle(int pattern, int colour);
void bar(int left, int top, int right, int bottom);
void moveto(int x, int y);
void lineto(int x, int y);
void line(int x1, int y1, int x2, int y2);
// A column of count runs at x: run i is the line from (x, y + i * step) to
// (x, y + i * step + length - 1) in colour colours[i], drawn, clipped and coloured exactly as
// moveto, setcolor and lineto would draw it, in the order of i, and leaving the current
// position and the drawing colour as those calls leave them. One call for a whole line of
// the waterfall.
void putcolumn(int x, int y, int step, int length, int count, const unsigned char *colours);
void outtextxy(int x, int y, const char *text);
int getmaxx();
int getmaxy();
int getx();
int gety();
void putpixel(int x, int y, int colour);
unsigned getpixel(int x, int y);
void getpalette(struct palettetype *palette);
void setallpalette(const struct palettetype *palette);
void setpalette(int colournum, int colour);

// The system saved the screen in the picture file name, written and closed: the platform
// may keep a picture of its own of it (a PNG). Nothing changes for the system.
void picturesaved(const char *name);
// The system could not write the picture file name completely (error: the system's error
// number) and has removed it: the platform counts the run's output as incomplete.
void picturenotsaved(const char *name, int error);
