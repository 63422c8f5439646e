// Procedures whose real versions have not landed yet. Each returns at once, so the menu
// entries that use them come straight back to the menu. Delete an entry when its real
// version lands.
#include "platform/graphics.h"
#include "receive/spectrum.h"
#include "shell/screens.h"
#include "shell/settings.h"
#include "sound/sb16.h"
#include "transmit/mthell.h"

// Sound card driver.
std::uint16_t iobase;
std::uint8_t irq, dma, dma16;
std::int16_t basesamplerate;
std::uint32_t physical;
unsigned char *data;
std::int16_t *ip;
void initdsp_rx() {}
void setrxdn() {}
void mixerwrite(unsigned char, unsigned char) {}
void sbrelease() {}

// Transmit.
void initrcos() {}
void cwid() {}
void mthell(int) {}

// Receive screens.
void grapho() {}
void fourier() {}
