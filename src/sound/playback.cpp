// The playback path: the whole DMA buffer as a ring of two 4096-sample halves, played by
// the card in auto-initialised blocks, written a sample at a time by putdat.
#include "platform/dos.h"
#include "sound/sb16.h"

constexpr std::uint16_t txhalf = 4096;     // samples per half, one DSP block
constexpr unsigned char dmaplay = 0x58;    // single, auto-initialise, read from memory
constexpr unsigned char dsp16out = 0xB6;   // 16-bit output, auto-initialised, FIFO on
constexpr unsigned char monosigned = 0x10;
constexpr unsigned char dspexitauto16 = 0xD9;

void initdsp_tx() {
    bcount = 0;
    boff = 0;
    sbprobe(txside);
    setrate();
    irqhook();
    if (data != nullptr) dmaprog(dma16, dmaplay, dma16 < 4 ? dmabufsize - 1 : dmabufsize / 2 - 1);
    swapmon = 0;
    swapcount = 1;
    if (data == nullptr) return;
    dspwrite(dsp16out);
    dspwrite(monosigned);
    dspwrite((txhalf - 1) & 0xFF);
    dspwrite((txhalf - 1) >> 8);
}

void putdat(int i) {
    while (swapmon == swapcount && bcount == txhalf) hlt();
    bcount = bcount & (txhalf - 1);
    std::uint16_t count = swapcount;
    if (swapmon != count) {
        swapmon = count;
        boff = (count & 1) ? txhalf : 0;
    }
    ip[bcount + boff] = (std::int16_t)i;
    bcount = bcount + 1;
}

// Plays out the half the card is on and stops; what was written after the last switch is
// not heard.
void settxdn() {
    dspwrite(dspexitauto16);
    while (swapmon == swapcount) hlt();
    dmamask(dma16);
    irqrelease();
}
