// Building the sound card from the command line: the --card description, the audio ends
// behind --rx and --tx, and the card's place in the machine with what it finishes at exit.
#pragma once

#include <memory>
#include <string>

#include "platform/host/audio/audio.h"
#include "platform/machine/sb16.h"

namespace host {

// "none", or a comma list of base=0x220, irq=2|5|7|10|none, dma=0|1|3|none,
// hdma=5|6|7|none, dsp=MAJOR.MINOR (defaults 0x220, 5, 1, 5, 4.05). False with a one-line
// reason in error for anything else.
bool parse_card_spec(const std::string &text, machine::Sb16::Config &config, std::string &error);

// "device", "device:N" or "device:NAME": the host's audio device (silence on the virtual
// clock), an input that never runs out.
bool is_device(const std::string &spec);

// A --rx, --tx or --record value that is a path (of a file or a named pipe), not "-", "demo",
// a device or udp.
bool names_a_file(const std::string &spec);

// spec is "device", "device:N", "device:NAME", "demo", "-" (standard input), "udp[:...]",
// or the path of a file or named pipe; raw_rate is --rx-rate ("" for none). An input that
// cannot be opened or read, or a device name that picks no device or several, gives
// nullptr and a one-line reason in error. On the real clock "device" opens the host's
// audio device (one that cannot be opened warns once and leaves silence in, output
// dropped); the virtual clock never uses host devices: silence in, output discarded.
std::unique_ptr<CaptureSource> open_capture(const std::string &spec, const std::string &raw_rate,
                                            bool virtual_clock, std::string &error);
// What the card captures as a picture's Source names it: a device by the name it was opened
// by, standard input, or the --rx value as given (a file, udp:..., demo).
std::string describe_capture(const std::string &spec, bool virtual_clock);

// spec is "device[:N|NAME]", "-" (raw samples on standard output), FILE.wav|.flac|.ogg, or
// "none": what the card plays goes nowhere, and no device is opened for it.
std::unique_ptr<PlaybackSink> open_playback(const std::string &spec, bool virtual_clock,
                                            std::string &error);

} // namespace host

namespace machine {

// Puts the card on the bus (unless config says there is none) and registers the exit
// hooks: the transfer running ends, the trace gets "lost-halves N", the output is finished.
void install_card(Machine &machine, const Sb16::Config &config,
                  std::unique_ptr<host::CaptureSource> capture,
                  std::unique_ptr<host::PlaybackSink> playback);

} // namespace machine
