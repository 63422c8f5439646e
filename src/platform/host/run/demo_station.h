// --demo: mthell shows itself working on the built-in signal, as a station of its own in
// the directory mthell-demo/ under the current directory, so the operator's own settings
// and pictures are never touched. Each demo starts afresh: its settings file (the call sign
// MTHELL, receive settings that make the signal legible) is written anew and the previous
// demo's pictures are removed.
#pragma once

#include <cstdio>

#include <string>

#include "platform/host/run/options.h"

namespace host {

constexpr const char *demo_directory = "mthell-demo";
constexpr double demo_headless_seconds = 60; // of signal before the picture is kept

// Makes the station's directory and files, turns the options' paths into absolute ones,
// moves into the directory and sets the capture input to the demo. script is the key
// script that plays the demo: in a window it opens the waterfall and leaves the rest to
// the operator; headless it keeps the picture after demo_headless_seconds (F10, then a
// snapshot demo.png) and exits. False with a one-line reason in error.
bool enter_demo_station(Options &options, std::string &script, std::string &error);

// At the end of a headless demo (an exit hook): one line on out naming its
// picture, after an orderly end.
void report_demo_picture(int status, std::FILE *out);

// The demo station's settings file.
std::string demo_station_settings();

} // namespace host
