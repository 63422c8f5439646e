// The DOS services a real-mode C program of the PC era had from its compiler's library:
// port I/O, interrupt vectors, interrupt enable, halt, far memory, the time of day, delays
// and the BIOS video interrupt. The system reaches the machine only through these.
#pragma once

#include <cstddef>
#include <cstdint>

// Far pointers are plain pointers into the machine's 1 MiB memory arena.
#define far

typedef void (*isr_t)(); // an interrupt service routine

unsigned char inportb(unsigned port);
void outportb(unsigned port, unsigned char value);

void setvect(int vector, isr_t routine);
isr_t getvect(int vector);

void cli(); // hold interrupt delivery off
void sti(); // allow it again
void hlt(); // halt until the next interrupt (or other machine event)
// Interrupts come only while the system halts (the virtual clock): between two hlt() calls
// no device writes memory the system reads, and no interrupt routine runs but one the
// system's own sti() lets through.
bool interrupts_only_in_hlt();

// Heap in conventional memory; the block lies in the memory arena and may be handed to DMA.
void far *farmalloc(unsigned long nbytes);
unsigned FP_SEG(const void far *p);
unsigned FP_OFF(const void far *p);
void far *MK_FP(unsigned seg, unsigned off);

struct time {
    unsigned char ti_min;
    unsigned char ti_hour;
    unsigned char ti_hund;
    unsigned char ti_sec;
};
void gettime(struct time *t);

void delay(unsigned milliseconds);

// Register set for software interrupts (only the BIOS video service 0x10 is provided).
struct WORDREGS {
    unsigned short ax, bx, cx, dx, si, di, cflag, flags;
};
struct BYTEREGS {
    unsigned char al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
    struct WORDREGS x;
    struct BYTEREGS h;
};
int int86(int intno, union REGS *in, union REGS *out);
