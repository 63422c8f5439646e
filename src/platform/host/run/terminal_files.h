// The files the terminal itself saves in the station's directory: its settings and its
// ten pictures. Their leftovers are cleared at start, and no output may be one of them.
#pragma once

namespace host {

inline constexpr const char *terminal_files[] = {
    "DEFAULT.TXT", "FS0.PIX", "FS1.PIX", "FS2.PIX", "FS3.PIX", "FS4.PIX",
    "FS5.PIX",     "FS6.PIX", "FS7.PIX", "FS8.PIX", "FS9.PIX",
};

} // namespace host
