// Placeholder until the graphics layer lands: graphics mode cannot be entered.
#include "platform/graphics.h"

#include "platform/dos.h"

static int last_error = grOk;
void initgraph(int *, int *, const char *) { last_error = grNotDetected; }
int graphresult() { int e = last_error; last_error = grOk; return e; }
void closegraph() {}
void cleardevice() {}
void setviewport(int, int, int, int, int) {}
void clearviewport() {}
void setcolor(int) {}
int getcolor() { return 15; }
void setfillstyle(int, int) {}
void bar(int, int, int, int) {}
void moveto(int, int) {}
void lineto(int, int) {}
void line(int, int, int, int) {}
void outtextxy(int, int, const char *) {}
void putpixel(int, int, int) {}
unsigned getpixel(int, int) { return 0; }
void getpalette(struct palettetype *) {}
void setallpalette(const struct palettetype *) {}
void setpalette(int, int) {}
void bios_video(union REGS *, union REGS *) {}
