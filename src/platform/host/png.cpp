#include "platform/host/png.h"

namespace host {

// Placeholder until PNG snapshots land: nothing is written.
bool write_png(const machine::Vga &, const std::string &) { return true; }

} // namespace host
