// PNG pictures of the screen as shown.
#pragma once

#include <string>

#include "platform/machine/vga.h"

namespace host {

bool write_png(const machine::Vga &vga, const std::string &path);

} // namespace host
