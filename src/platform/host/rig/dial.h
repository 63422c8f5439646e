// The dial: the radio frequency and mode the receiver is tuned to, as the rig reports it
// (read by the rig's own thread) or as --dial gives it. A signal's radio frequency is the
// dial plus its audio frequency on the upper sideband, the dial minus it on the lower.
// While the rig does not answer the dial is unknown, never the last value it gave.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host::rig {

struct Dial {
    bool known = false;
    std::int64_t hz = 0;
    std::string mode; // as the rig names it (USB, LSB, PKTUSB, FM, ...); may be empty

    bool operator==(const Dial &) const = default;
};

enum class Sideband { upper, lower, none };

// The sideband a mode receives on: USB and its data and synchronous forms are upper, LSB
// and its forms lower; in any other mode (AM, FM, CW, ...) an audio tone is no offset from
// the dial that can be told.
Sideband sideband_of(const std::string &mode);

// A station with a dial (--rig or --dial) says it in its title and pictures, known or not.
void set_dial_given();
bool dial_given();

// The dial now; safe from every thread, never waits on the rig.
Dial dial_now();
// Sets it; a change is traced ("dial 14079000 USB", "dial unknown").
void set_dial(const Dial &dial);

// "14.0790 MHz USB"; "dial unknown".
std::string title_text(const Dial &dial);
// "dial: 14079000 Hz USB"; "dial: unknown".
std::string comment_text(const Dial &dial);
// The radio frequency of a tone at audio_hz, when the dial is known and its mode has a
// sideband.
std::optional<double> radio_hz(const Dial &dial, double audio_hz);

} // namespace host::rig
