/*
 * Defines pcboot with an empty body: calling it does nothing.
 */
#include "platform/host/boot.h"
void pcboot(int, char **) {}
