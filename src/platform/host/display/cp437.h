// The characters of code page 437, the PC's own, that host text can type.
#pragma once

#include <cstdint>

namespace host {

// The code page 437 character for a Unicode code point, 0 when there is none.
unsigned char cp437_for(std::uint32_t code_point);

} // namespace host
