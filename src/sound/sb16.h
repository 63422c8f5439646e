// The Sound Blaster 16 driver: DSP and mixer access, the card probe, interrupt and DMA
// programming, the interrupt routine, and the capture and playback rings that share the
// one DMA buffer.
#pragma once

#include <atomic>
#include <cstdint>

// Driver state, kept between starts.
extern std::uint16_t iobase;
extern std::uint8_t irq;
extern std::uint8_t dma;   // capture channel
extern std::uint8_t dma16; // playback channel
extern std::int16_t basesamplerate;
extern std::uint32_t physical;

// The DMA buffer: 16384 bytes inside one 64 KB physical page, as bytes and as samples.
constexpr unsigned dmabufsize = 0x4000;
extern unsigned char *data;
extern std::int16_t *ip;

// Ring variables shared with sbisr.
extern std::int16_t recbuf;
extern std::atomic<std::uint16_t> bcount;
extern std::atomic<std::uint16_t> boff;
extern std::atomic<std::uint16_t> swapcount;
extern std::atomic<std::uint16_t> swapmon;

void dspwrite(unsigned char c);
unsigned char dspread();
void mixerwrite(unsigned char addr, unsigned char dat);
unsigned char mixerread(unsigned char addr);

void sbisr();

// Building blocks of the starts and stops. The card probe's two decodes of the DMA setup
// differ: the capture side prefers the 16-bit channel and needs no 8-bit one when it has
// it; the playback side needs the 8-bit channel and takes the 16-bit one when there is one.
constexpr int rxside = 0, txside = 1;
void sbprobe(int side);
void setrate();
void irqhook();
void irqrelease();
void dmaprog(unsigned char channel, unsigned char mode, unsigned count);
void dmamask(unsigned char channel);

void initdsp_rx();
int getdat();
void setrxdn();
void readadc2(int nsamples, int arrayfac);

void initdsp_tx();
void putdat(int i);
void settxdn();
void sbrelease(); // hands the card's interrupt vector back at exit
