// The capture path: a ring of two 32-sample halves at the start of the DMA buffer, filled
// by the card in auto-initialised blocks, read a sample at a time by getdat.
#include <algorithm>
#include <cstring>

#include "platform/dos.h"
#include "receive/spectrum.h"
#include "shell/settings.h"
#include "sound/sb16.h"

constexpr std::int16_t rxhalf = 32;         // samples per half, one DSP block
constexpr unsigned char dmacapture = 0x54;  // single, auto-initialise, write to memory
constexpr unsigned char dsp16in = 0xBE;     // 16-bit input, auto-initialised, FIFO on
constexpr unsigned char monosigned = 0x10;
constexpr unsigned char dsppause16 = 0xD5;

void initdsp_rx() {
    recbuf = rxhalf;
    bcount = 0;
    boff = 0;
    sbprobe(rxside);
    setrate();
    irqhook();
    // At start-up the card is found before the DMA buffer exists: then the card is given
    // no channel to write through and no transfer.
    if (data != nullptr) dmaprog(dma, dmacapture, dma < 4 ? 4 * recbuf - 1 : 2 * recbuf - 1);
    swapmon = 0;
    swapcount = 0;
    if (data == nullptr) return;
    dspwrite(dsp16in);
    dspwrite(monosigned);
    dspwrite((unsigned char)((recbuf - 1) & 0xFF));
    dspwrite((unsigned char)((recbuf - 1) >> 8));
}

// The reader's place in the ring. Only the system's own thread reads and writes bcount,
// boff and swapmon, so they are taken once into a Reader (with the ring's layout and the
// step) and put back after its steps, and again at each wait; swapcount, which sbisr counts
// up (on the real clock from the card's thread), is read afresh at every step, acquiring
// what the card wrote into the half before it. Each sample is read as one whole word (a
// relaxed atomic read, as the card writes them): when the system falls behind, the card
// overwrites the half it is reading.
namespace {
struct Reader {
    std::uint16_t count = bcount.load(std::memory_order_relaxed);
    std::uint16_t offset = boff.load(std::memory_order_relaxed);
    std::uint16_t seen = swapmon.load(std::memory_order_relaxed);
    std::int16_t *ring = ip;
    int half = recbuf;
    int step = decim;

    static std::uint16_t swaps() { return swapcount.load(std::memory_order_acquire); }

    // The next sample at the reader's step. The reader waits whenever its position has
    // reached or passed the end of its half; the excess carries into the next half, so a
    // step that does not divide the half still gives an evenly spaced stream.
    int next() {
        std::uint16_t swapped;
        while ((swapped = swaps()) == seen && int(count) >= half) {
            put_back(); // the wait finds the ring as it is, and may move it
            hlt();
            *this = Reader{};
        }
        count = std::uint16_t(count & (half - 1));
        if (seen != swapped) {
            seen = swapped;
            offset = std::uint16_t((swapped & 1) ? 0 : half);
        }
        int s = std::atomic_ref<std::int16_t>(ring[count + offset]).load(std::memory_order_relaxed);
        count = std::uint16_t(count + step);
        return s;
    }

    // n samples at the reader's step into out. Where interrupts come only while the
    // system halts, the card cannot finish a half while the reader is in one, so after
    // each step that may wait the rest of the half is read in one run (a plain copy at a
    // step of one); the samples are those next() would give, one by one.
    void read(std::int16_t *out, int n, bool calm) {
        while (n > 0) {
            *out++ = std::int16_t(next());
            --n;
            if (!calm || step < 1 || int(count) >= half) continue;
            int run = std::min(n, (half - int(count) + step - 1) / step);
            const std::int16_t *from = ring + offset + count;
            if (step == 1)
                std::memcpy(out, from, std::size_t(run) * sizeof *out);
            else
                for (int k = 0; k < run; ++k)
                    out[k] = from[k * step];
            out += run;
            n -= run;
            count = std::uint16_t(count + run * step);
        }
    }

    void put_back() const {
        bcount.store(count, std::memory_order_relaxed);
        boff.store(offset, std::memory_order_relaxed);
        swapmon.store(seen, std::memory_order_relaxed);
    }
};
} // namespace

int getdat() {
    Reader r;
    int s = r.next();
    r.put_back();
    return s;
}

void setrxdn() {
    dspwrite(dsppause16);
    dmamask(dma);
    irqrelease();
}

// Refills x[0 .. n-1]: keeps the newest part of the last block as arrayfac chooses and
// reads the rest fresh.
void readadc2(int nsamples, int arrayfac) {
    int fresh;
    switch (arrayfac) {
    case 1: fresh = nsamples; break;
    case 2: fresh = nsamples / 2; break;
    case 3: fresh = nsamples / 4; break;
    case 4: fresh = nsamples / 8; break;
    default: return;
    }
    int kept = nsamples - fresh;
    std::memmove(x, x + fresh, 2 * (std::size_t)kept);
    Reader r;
    r.read(x + kept, fresh, interrupts_only_in_hlt());
    r.put_back();
}
