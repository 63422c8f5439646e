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

// The writer's place in the ring: bcount, boff and swapmon are the system thread's own, and
// are neither ordered nor fenced; swapcount, which sbisr counts up (on the real clock from
// the card's thread), is read once a sample, and again after each wait. The sample is
// stored as one whole word (a relaxed atomic write, as the card reads them): a writer that
// falls behind writes the half the card is reading.
void putdat(int i) {
    std::uint16_t count = bcount.load(std::memory_order_relaxed);
    std::uint16_t seen = swapmon.load(std::memory_order_relaxed);
    std::uint16_t swapped = swapcount.load(std::memory_order_acquire);
    while (seen == swapped && count == txhalf) {
        hlt();
        count = bcount.load(std::memory_order_relaxed);
        seen = swapmon.load(std::memory_order_relaxed);
        swapped = swapcount.load(std::memory_order_acquire);
    }
    count = std::uint16_t(count & (txhalf - 1));
    std::uint16_t offset;
    if (seen != swapped) {
        offset = (swapped & 1) ? txhalf : 0;
        swapmon.store(swapped, std::memory_order_relaxed);
        boff.store(offset, std::memory_order_relaxed);
    } else {
        offset = boff.load(std::memory_order_relaxed);
    }
    std::atomic_ref<std::int16_t>(ip[count + offset]).store(std::int16_t(i), std::memory_order_relaxed);
    bcount.store(std::uint16_t(count + 1), std::memory_order_relaxed);
}

// Plays out the half the card is on and stops; what was written after the last switch is
// not heard.
void settxdn() {
    dspwrite(dspexitauto16);
    while (swapmon == swapcount) hlt();
    dmamask(dma16);
    irqrelease();
}
