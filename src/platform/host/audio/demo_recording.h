// The demo's transmission: the terminal's own transmitter, recorded once. This program is
// run once more as a child, headless on the virtual clock, as a station whose call sign is
// MTHELL: it sends the demo text in MT-Hell (Fast) from its transmit screen, then its CW
// identification, into a WAV file, and ends. What it played is the demo's signal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The station and what it sends in MT-Hell.
constexpr const char *demo_callsign = "MTHELL";
constexpr const char *demo_text = "CQ CQ DE MTHELL RYRY 73 K";

struct DemoRecording {
    std::vector<std::int16_t> samples; // what the card played, transfer after transfer
    int rate_hz = 0;
};

// Makes the recording in a temporary directory, removed afterwards, by running program
// (this program itself unless told otherwise). False, with a one-line reason in error,
// when the child cannot run or leaves no recording.
bool record_demo_transmission(DemoRecording &recording, std::string &error,
                              const std::string &program = "/proc/self/exe");

} // namespace host
