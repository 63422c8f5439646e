// The platform's command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct Options {
    std::string display; // "sdl" or "headless"
    std::string keys;    // key script file, "-" for standard input, empty for none
    std::string clock = "real";
    std::string rx = "device";
    std::string rx_rate; // --rx-rate RATE[:CHANNELS]: the input is raw 16-bit samples
    std::string tx = "device";
    std::string record;               // --record FILE: what the card took in
    std::string transcript;           // --transcript FILE|-: the received text's lines, appended
    std::vector<std::string> watches; // --watch TEXT...: texts the operator is told of
    std::string json;                 // --json FILE|-: the station's events as JSON lines
    std::string mqtt;                 // --mqtt URL: the events to a broker
    std::size_t mqtt_queue = 10000;   // --mqtt-queue EVENTS: what waits for the broker
    std::string spots;                // --spots [ADDRESS:]PORT: a DX-cluster server of spots
    std::string serve;                // --serve [ADDRESS:]PORT: the station's page
    std::string serve_address;        // its address (127.0.0.1 unless given)
    int serve_port = 0;
    bool serve_keys = false; // --serve-keys: the page may press the station's keys
    std::string speaker = "device";
    std::string card; // empty: the default card
    std::string start_time = "00:00:00";
    int start_seconds = 0;      // its time of day
    std::int64_t start_day = 0; // its date, in days since 1970-01-01
    bool utc = false;
    std::string ptt;  // serial:PORT:rts|dtr, or rig
    std::string rig;  // --rig SPEC: the rig through the rig library
    std::string dial; // --dial HZ[:usb|lsb]: the dial of a station without CAT
    bool list_rigs = false;
    std::string trace;
    bool list_devices = false;
    bool demo = false;          // --demo: the built-in signal and a station of its own
    std::string png_dir = ".";  // where the PNG pictures go
    bool png_dir_given = false; // by --png-dir
    int grab_minutes = 0;       // --grab MINUTES: a PNG of the waterfall every MINUTES; 0 none
    std::vector<std::string> export_files; // --export FILE.PIX...: PNGs of saved pictures
    bool export_grey = false;              // --grey: exported in the grey palette
};

// Parses argv. Returns -1 to go on, or the status to exit with at once (0 after --help or
// --version, 2 after a refused option, with its one-line message already printed).
int parse_options(int argc, char **argv, Options &options);

} // namespace host
