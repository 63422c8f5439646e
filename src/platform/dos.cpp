// The DOS services over the virtual machine.
#include "platform/dos.h"

#include <mutex>

#include "platform/machine/machine.h"
#include "platform/machine/sb16.h"

using machine::pc;

// Ports take turns with the real clock's device events; on the virtual clock the events run
// on this same thread.
unsigned char inportb(unsigned port) {
    machine::Machine &m = pc();
    if (m.one_thread) return m.bus.read(std::uint16_t(port));
    std::lock_guard lock(m.devices);
    return m.bus.read(std::uint16_t(port));
}

void outportb(unsigned port, unsigned char value) {
    machine::Machine &m = pc();
    if (m.one_thread) return m.bus.write(std::uint16_t(port), value);
    std::lock_guard lock(m.devices);
    m.bus.write(std::uint16_t(port), value);
}

void setvect(int vector, isr_t routine) { pc().vectors[vector & 0xFF] = routine; }
isr_t getvect(int vector) { return pc().vectors[vector & 0xFF]; }

void cli() { pc().cli(); }
void sti() { pc().sti(); }
void hlt() {
    // The system waits again: the card counts the capture halves it did not come back for.
    if (pc().card) pc().card->system_waits();
    pc().halt();
}

bool interrupts_only_in_hlt() {
    return pc().one_thread;
}

void far *farmalloc(unsigned long nbytes) {
    if (nbytes > machine::Memory::size_bytes) return nullptr;
    return pc().memory.allocate(std::uint32_t(nbytes));
}

// Pointers are kept normalised: the offset is below 16.
unsigned FP_SEG(const void far *p) { return pc().memory.physical(p) >> 4; }
unsigned FP_OFF(const void far *p) { return pc().memory.physical(p) & 0xF; }
void far *MK_FP(unsigned seg, unsigned off) {
    return pc().memory.pointer((std::uint32_t(seg & 0xFFFF) << 4) + (off & 0xFFFF));
}

void gettime(struct time *t) {
    long h = pc().time_of_day_hundredths();
    t->ti_hund = (unsigned char)(h % 100);
    t->ti_sec = (unsigned char)(h / 100 % 60);
    t->ti_min = (unsigned char)(h / 6000 % 60);
    t->ti_hour = (unsigned char)(h / 360000);
}

void delay(unsigned milliseconds) { pc().sleep(machine::nanoseconds_t(milliseconds) * machine::ns_per_ms); }

// The BIOS video service; the graphics layer provides the DAC register call.
void bios_video(union REGS *in, union REGS *out);

int int86(int intno, union REGS *in, union REGS *out) {
    if (intno == 0x10) bios_video(in, out);
    return out->x.ax;
}
