// The PC speaker: a square-wave tone switched on and off.
#pragma once

void sound(unsigned frequency_hz);
void nosound();
