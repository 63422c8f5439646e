// The error and confirmation tone.
#include "shell/screens.h"

#include "platform/dos.h"
#include "platform/speaker.h"

constexpr unsigned beephz = 500;
constexpr unsigned beepms = 200;

void beep() {
    sound(beephz);
    delay(beepms);
    nosound();
}
