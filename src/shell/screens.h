// The shell's own procedures and the screens the main menu calls.
#pragma once

#include "platform/graphics.h"

extern struct palettetype newpalette;
extern struct palettetype oldpalette;
extern int g_driver;
extern int g_mode;

void beep();
void allocdma(); // sets data, ip and physical, or ends the run
int setupgraph();
void greypal();
void savepix();
void showpix();
void grapho();   // scope
void fourier();  // waterfall
