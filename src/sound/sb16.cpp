// DSP and mixer access, the card probe, interrupt and DMA channel programming, and the
// interrupt routine shared by capture and playback.
#include "sound/sb16.h"

#include <cstdlib>

#include "platform/conio.h"
#include "platform/dos.h"

std::uint16_t iobase;
std::uint8_t irq;
std::uint8_t dma;
std::uint8_t dma16;
std::int16_t basesamplerate;
std::uint32_t physical;
unsigned char far *data;
std::int16_t far *ip;

std::int16_t recbuf;
std::atomic<std::uint16_t> bcount;
std::atomic<std::uint16_t> boff;
std::atomic<std::uint16_t> swapcount;
std::atomic<std::uint16_t> swapmon;

// Card ports, offsets from iobase.
constexpr unsigned mixaddr = 0x4;
constexpr unsigned mixdata = 0x5;
constexpr unsigned dspreset = 0x6;
constexpr unsigned dspdata = 0xA;
constexpr unsigned dspcmd = 0xC;  // write: command or data; read: write-buffer status
constexpr unsigned dspstat = 0xE; // read-buffer status; acknowledges an 8-bit interrupt
constexpr unsigned dspack16 = 0xF;
constexpr unsigned char dspbusy = 0x80;

constexpr unsigned firstbase = 0x220, lastbase = 0x280, basestep = 0x20;
constexpr unsigned nocard = 0xFF;
constexpr unsigned probecount = 65000;
constexpr unsigned char dspreadybyte = 0xAA;
constexpr unsigned char dspversion = 0xE1;
constexpr unsigned char dsprate = 0x41;
constexpr int sb16major = 4;

constexpr unsigned char mixirqsetup = 0x80;
constexpr unsigned char mixdmasetup = 0x81;
constexpr unsigned char mixirqstat = 0x82;
constexpr unsigned char stat8bit = 0x01, stat16bit = 0x02;
constexpr unsigned char dmahigh = 0xE0, dmalow = 0x0B;

constexpr unsigned pic1cmd = 0x20, pic2cmd = 0xA0;
constexpr unsigned char eoi = 0x20;

// The interrupt line table: setup bit in mixer register 0x80, 8259 mask port and bit, vector.
struct irqline {
    std::uint8_t irq;
    std::uint8_t setup;
    unsigned maskport;
    std::uint8_t maskbit;
    int vect;
};
static const irqline irqlines[] = {
    {2, 0x01, 0xA1, 0x02, 0x71},
    {5, 0x02, 0x21, 0x20, 0x0D},
    {7, 0x04, 0x21, 0x80, 0x0F},
    {10, 0x08, 0xA1, 0x04, 0x72},
};
constexpr int nlines = sizeof irqlines / sizeof irqlines[0];

// The DMA channel table (8237 pair): ports of each channel and whether it moves words.
struct dmachan {
    std::uint8_t channel;
    unsigned maskport, ffport, modeport, addrport, countport, pageport;
    bool words;
};
static const dmachan dmachans[] = {
    {0, 0x0A, 0x0C, 0x0B, 0x00, 0x01, 0x87, false},
    {1, 0x0A, 0x0C, 0x0B, 0x02, 0x03, 0x83, false},
    {3, 0x0A, 0x0C, 0x0B, 0x06, 0x07, 0x82, false},
    {5, 0xD4, 0xD8, 0xD6, 0xC4, 0xC6, 0x8B, true},
    {6, 0xD4, 0xD8, 0xD6, 0xC8, 0xCA, 0x89, true},
    {7, 0xD4, 0xD8, 0xD6, 0xCC, 0xCE, 0x8A, true},
};
constexpr unsigned char dmamaskbit = 0x04;

// The vectors the hookup took over, to be handed back at exit.
static isr_t oldvect[nlines];
static bool vectsaved[nlines];

static const irqline *findline(unsigned char line) {
    for (const irqline &l : irqlines)
        if (l.irq == line) return &l;
    return nullptr;
}

static const dmachan *findchan(unsigned char channel) {
    for (const dmachan &d : dmachans)
        if (d.channel == channel) return &d;
    return nullptr;
}

void dspwrite(unsigned char c) {
    while (inportb(iobase + dspcmd) & dspbusy) hlt();
    outportb(iobase + dspcmd, c);
}

unsigned char dspread() {
    while (!(inportb(iobase + dspstat) & dspbusy)) hlt();
    return inportb(iobase + dspdata);
}

// The index-then-data pair runs with interrupts held off: sbisr writes the index itself.
void mixerwrite(unsigned char addr, unsigned char dat) {
    cli();
    outportb(iobase + mixaddr, addr);
    outportb(iobase + mixdata, dat);
    sti();
}

unsigned char mixerread(unsigned char addr) {
    cli();
    outportb(iobase + mixaddr, addr);
    unsigned char v = inportb(iobase + mixdata);
    sti();
    return v;
}

// Reset pulse and the wait for the ready byte; false when the base does not answer.
static bool resetdsp() {
    outportb(iobase + dspreset, 1);
    volatile unsigned hold = 0;
    while (hold < probecount) hold = hold + 1;
    outportb(iobase + dspreset, 0);
    for (unsigned n = 0; n < probecount; ++n)
        if ((inportb(iobase + dspstat) & dspbusy) && inportb(iobase + dspdata) == dspreadybyte)
            return true;
    return false;
}

static void scan() {
    for (iobase = firstbase; iobase <= lastbase; iobase += basestep) {
        if (inportb(iobase) == nocard) continue;
        if (resetdsp()) return;
    }
    cprintf("Sound Blaster not detected\n");
    exit(1);
}

static void checkversion() {
    dspwrite(dspversion);
    unsigned char major = dspread();
    (void)dspread(); // minor: any
    if (major != sb16major) {
        cprintf("Only Sound Blaster DSP Versions 4.xx (SB16) supported.\n");
        exit(1);
    }
}

// Register 0x80, bits 3-0: exactly one line. None, or several, is refused.
static void readirq(int side) {
    unsigned char bits = mixerread(mixirqsetup) & 0x0F;
    for (const irqline &l : irqlines)
        if (bits == l.setup) {
            irq = l.irq;
            return;
        }
    if (side == rxside) cprintf("IRQ Line not set\n");
    exit(1);
}

static int lowchan(unsigned char low) {
    switch (low) {
    case 0x01: return 0;
    case 0x02: return 1;
    case 0x08: return 3;
    }
    return -1; // none, or several
}

static int highchan(unsigned char high) {
    switch (high) {
    case 0x20: return 5;
    case 0x40: return 6;
    case 0x80: return 7;
    }
    return -1;
}

// Register 0x81: 16-bit channel bits 7-5 (H), 8-bit channel bits 3, 1, 0 (L). A part that
// names several channels is refused like an unset one.
static void readdma(int side) {
    unsigned char v = mixerread(mixdmasetup);
    unsigned char high = v & dmahigh, low = v & dmalow;
    if (side == rxside) {
        int c = high ? highchan(high) : lowchan(low);
        if (c < 0) {
            cprintf("DMA Channel not set\n");
            exit(1);
        }
        dma = (std::uint8_t)c;
        return;
    }
    int c = lowchan(low);
    if (c < 0) exit(1);
    if (high) {
        c = highchan(high);
        if (c < 0) exit(1);
    }
    dma16 = (std::uint8_t)c;
}

void sbprobe(int side) {
    scan();
    checkversion();
    readirq(side);
    readdma(side);
}

void setrate() {
    dspwrite(dsprate);
    dspwrite((unsigned char)((unsigned)basesamplerate >> 8));
    dspwrite((unsigned char)(basesamplerate & 0xFF));
}

void irqhook() {
    const irqline *l = findline(irq);
    if (l) {
        outportb(l->maskport, inportb(l->maskport) | l->maskbit);
        int k = int(l - irqlines);
        if (!vectsaved[k]) {
            oldvect[k] = getvect(l->vect);
            vectsaved[k] = true;
        }
        setvect(l->vect, sbisr);
    }
    inportb(iobase + dspack16); // a request the card may still hold
    if (l) outportb(l->maskport, inportb(l->maskport) & ~l->maskbit);
}

void irqrelease() {
    const irqline *l = findline(irq);
    if (l) outportb(l->maskport, inportb(l->maskport) | l->maskbit);
}

// Masks every line the hookup took over and gives its vector back.
void sbrelease() {
    for (int k = 0; k < nlines; ++k) {
        if (!vectsaved[k]) continue;
        const irqline &l = irqlines[k];
        outportb(l.maskport, inportb(l.maskport) | l.maskbit);
        setvect(l.vect, oldvect[k]);
        vectsaved[k] = false;
    }
}

void dmaprog(unsigned char channel, unsigned char mode, unsigned count) {
    const dmachan *d = findchan(channel);
    if (!d) return;
    unsigned char c = channel & 3;
    outportb(d->maskport, dmamaskbit | c);
    outportb(d->ffport, 0);
    outportb(d->modeport, mode | c);
    physical = (std::uint32_t)FP_SEG(data) * 16 + FP_OFF(data);
    unsigned a = d->words ? (physical >> 1) & 0xFFFF : physical & 0xFFFF;
    outportb(d->addrport, a & 0xFF);
    outportb(d->addrport, a >> 8);
    outportb(d->countport, count & 0xFF);
    outportb(d->countport, (count >> 8) & 0xFF);
    outportb(d->pageport, (physical >> 16) & 0xFF);
    outportb(d->maskport, c);
}

void dmamask(unsigned char channel) {
    const dmachan *d = findchan(channel);
    if (d) outportb(d->maskport, dmamaskbit | (channel & 3));
}

// One finished DSP block: count it, acknowledge the card and the interrupt controllers.
void sbisr() {
    swapcount.fetch_add(1);
    outportb(iobase + mixaddr, mixirqstat);
    if (inportb(iobase + mixdata) & stat8bit) inportb(iobase + dspstat);
    outportb(iobase + mixaddr, mixirqstat);
    if (inportb(iobase + mixdata) & stat16bit) inportb(iobase + dspack16);
    if (irq == 10 || irq == 2) outportb(pic2cmd, eoi);
    outportb(pic1cmd, eoi);
}
