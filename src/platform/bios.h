// The BIOS keyboard service: 16-bit key codes, scan code in the high byte, character low.
#pragma once

enum { KEYBRD_READ = 0, KEYBRD_READY = 1 };

// cmd 0: wait for a key and return its code. cmd 1: the waiting key's code without
// consuming it, or 0 when none is waiting.
int bioskey(int cmd);
