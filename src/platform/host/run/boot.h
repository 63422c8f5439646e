// Start of the run: parses the platform's options, builds the machine, opens the backends.
#pragma once

void pcboot(int argc, char **argv);
