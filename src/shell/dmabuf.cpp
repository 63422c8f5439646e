// The DMA buffer: 16384 bytes from the heap, inside one 64 KB physical page.
#include <cstdlib>

#include "platform/conio.h"
#include "platform/dos.h"
#include "shell/screens.h"
#include "sound/sb16.h"

constexpr int maxrequests = 10; // heap requests for a DMA buffer in one page

// The 8237 cannot carry a transfer across a 64 KB page, so the buffer must sit inside one.
// A rejected block stays allocated, so the next request is served from another place.
void allocdma() {
    for (int n = 1;; ++n) {
        data = (unsigned char far *)farmalloc(dmabufsize);
        if (data == nullptr) {
            cprintf("\nError Allocating Memory\n");
            exit(1);
        }
        ip = (std::int16_t far *)data;
        physical = (std::uint32_t)FP_SEG(data) * 16 + FP_OFF(data);
        if (((physical >> 16) & 0xFF) == (((physical + dmabufsize - 1) >> 16) & 0xFF)) return;
        if (n == maxrequests) exit(1);
    }
}
