#include "platform/host/boot.h"

int main(int argc, char **argv) {
    pcboot(argc, argv);
    return 0;
}
