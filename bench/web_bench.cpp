// The station's page on the real clock (to be written).
#include <cstdio>
int main() { std::puts("web_bench: not written yet"); }
