// The text chunks of the station's pictures: what the picture is, whose station, when, the
// program, the capture source and the receive settings. The call sign and the settings are
// read from DEFAULT.TXT as the terminal last saved it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/pictures/png.h"

namespace host {

// The capture source as the pictures name it; set once at boot.
void set_picture_source(const std::string &source);

// Title, Author (when a call sign is set), Creation Time (ISO 8601 UTC), Software, Source
// and Comment (the receive settings, when DEFAULT.TXT can be read, and the dial, when the
// station has one).
std::vector<PngText> station_texts(const std::string &title, std::int64_t utc_seconds);

// The settings file's text read as the terminal reads it (13 items separated by white
// space), named: one "name: value" line each for the FFT length, window, overlap, law,
// slope, background, range and scan direction. capture_rate (the card's, 0 when unknown)
// puts the range in Hz. Empty when the text does not hold the settings; call_sign gets the
// call sign item as the terminal reads it (upper case, at most nine characters) when the
// text has a word for every field, or stays empty.
std::string settings_comment(const std::string &settings_text, int capture_rate,
                             std::string &call_sign);

// The same of DEFAULT.TXT as the terminal last saved it, with the card's capture rate;
// empty when the file cannot be read. call_sign gets the call sign without the "X" that
// means none is set, or stays empty.
std::string saved_settings_comment(std::string &call_sign);

} // namespace host
