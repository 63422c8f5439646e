// What the station learns, as one stream of events for other programs: a line read, a
// watched text found, a spot, a picture or a grab written, the capture stalled, resumed or
// ended, the rig lost or back, the run's start and stop. Each is made once, as a JSON object
// with its "time" (ISO 8601 UTC to the millisecond, on the run's clock) and its "event", and
// handed to every sink that is on (--json, --mqtt, --spots), all in the same order. Safe from
// every thread; nothing here waits for the network.
#pragma once

#include <cstdint>
#include <string>

#include "reader/line.h"

namespace host::outputs {

// Some sink is on: the received text is read for it even without a transcript.
bool events_wanted();

// A line read; first_ns and last_ns are the run's clock at its first and last column (or
// CW element). With the dial known it may also make spots (see spotter.h).
void line_read(std::int64_t first_ns, std::int64_t last_ns, const ::reader::Line &line);
// A watched text found in a transcript line.
void watched(const std::string &text, const std::string &line);
// A saved picture's PNG (png), made of the terminal's file saved (FS0.PIX), and a grab of
// the waterfall: said once the file is written whole, with the time the screen was taken.
void picture_made(std::int64_t utc_ns, const std::string &png, const std::string &saved);
void grab_made(std::int64_t utc_ns, const std::string &png);
// An event with no more to say: "rx-stall", "rx-resume", "rx-end", "rig-back".
void happened(const char *event);
void rig_lost(const std::string &why);

// The run's first and last events. source: the capture as the pictures name it.
void run_started(const std::string &source, bool virtual_clock);
void run_stopped(int status);

} // namespace host::outputs
