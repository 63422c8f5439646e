#include "platform/host/run/options.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "platform/host/audio/card_setup.h"

namespace host {

namespace {

bool display_reachable() {
    const char *x = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// HH:MM:SS with hours 0-23, minutes and seconds 0-59.
bool parse_time_of_day(const std::string &text, int &seconds) {
    unsigned h, m, s;
    char tail;
    if (std::sscanf(text.c_str(), "%2u:%2u:%2u%c", &h, &m, &s, &tail) != 3) return false;
    if (h > 23 || m > 59 || s > 59) return false;
    seconds = int(h * 3600 + m * 60 + s);
    return true;
}

// Two names of one file: the same file when both exist (hard links, symbolic links and
// other spellings of one path included), else the same path once made absolute.
bool same_file(const std::string &one, const std::string &other) {
    struct stat a{}, b{};
    bool has_a = ::stat(one.c_str(), &a) == 0, has_b = ::stat(other.c_str(), &b) == 0;
    if (has_a && has_b) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    if (has_a || has_b) return false;
    std::error_code e1, e2;
    auto p1 = std::filesystem::weakly_canonical(std::filesystem::absolute(one, e1), e1);
    auto p2 = std::filesystem::weakly_canonical(std::filesystem::absolute(other, e2), e2);
    return !e1 && !e2 && p1 == p2;
}

// An output that would overwrite the input, or two outputs in one file, or two readers of
// standard input: why, or empty.
std::string conflicting_files(const Options &o) {
    if (o.rx == "-" && o.keys == "-")
        return "--rx - and --keys - cannot both read standard input (put the key script in a file)";
    if (o.tx == "-" && o.record == "-")
        return "--tx - and --record cannot both write standard output";
    for (const auto &[option, path] : {std::pair{"--tx", o.tx}, std::pair{"--record", o.record}}) {
        if (!names_a_file(path) || !names_a_file(o.rx)) continue;
        if (same_file(o.rx, path))
            return std::string(option) + " " + path + " is the file --rx reads; it is left as it is";
    }
    if (names_a_file(o.record) && names_a_file(o.tx) && same_file(o.tx, o.record))
        return "--tx and --record name the same file " + o.record;
    return "";
}

} // namespace

int parse_options(int argc, char **argv, Options &o) {
    CLI::App app{"mthell: a Multi-Tone Hellschreiber terminal on a virtual PC with a 16-bit "
                 "sound card.",
                 "mthell"};
    app.set_version_flag("--version", std::string("mthell ") + MTHELL_VERSION);
    app.add_option("--display", o.display,
                   "sdl: a window (default when a display is reachable); headless: none")
        ->check(CLI::IsMember({"sdl", "headless"}));
    app.add_option("--keys", o.keys, "key script FILE, or - for standard input");
    app.add_option("--clock", o.clock, "real (default) or virtual time")
        ->check(CLI::IsMember({"real", "virtual"}));
    app.add_option("--rx", o.rx,
                   "capture input: a sound file, - (standard input), a named pipe, "
                   "udp[:[ADDRESS:]PORT], demo (the built-in signal), or device[:N|NAME] "
                   "(default)");
    app.add_option("--rx-rate", o.rx_rate,
                   "the rx input is raw signed 16-bit little-endian samples at RATE[:CHANNELS] "
                   "(udp: 48000 unless given)");
    app.add_option("--tx", o.tx,
                   "playback output: FILE.wav|.flac|.ogg, - (raw samples on standard output), or "
                   "device[:N|NAME] (default)");
    app.add_option("--record", o.record,
                   "record what the card takes in to FILE.wav|.flac|.ogg, at the card's rate");
    app.add_option("--speaker", o.speaker, "PC speaker: device[:N|NAME] (default) or none");
    app.add_option("--card", o.card,
                   "none, or base=0x220,irq=5|none,dma=1|none,hdma=5|none,dsp=4.05");
    app.add_option("--start-time", o.start_time, "time of day when the virtual clock starts")
        ->check([&o](const std::string &v) {
            return parse_time_of_day(v, o.start_seconds) ? std::string()
                                                          : "must be HH:MM:SS, not " + v;
        });
    app.add_flag("--utc", o.utc, "the time of day is UTC instead of local time");
    app.add_option("--ptt", o.ptt, "key a transmitter: serial:PORT:rts|dtr");
    app.add_option("--trace", o.trace, "write platform events to FILE");
    app.add_flag("--list-devices", o.list_devices, "list the host's audio devices and exit");
    app.add_flag("--demo", o.demo,
                 "show the waterfall on a built-in signal, in a station directory mthell-demo/");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "mthell: %s (see mthell --help)\n", e.what());
        return 2;
    }
    if (o.display.empty()) o.display = display_reachable() ? "sdl" : "headless";
    // The demo runs in a window on the real clock, and headless on the virtual clock.
    if (o.demo && !app.count("--clock") && o.display == "headless") o.clock = "virtual";
    auto refuse = [](const std::string &why) {
        std::fprintf(stderr, "mthell: %s (see mthell --help)\n", why.c_str());
        return 2;
    };
    if (app.count("--start-time") && o.clock == "real")
        return refuse("--start-time sets the virtual clock; the real clock reads the host's time "
                      "(add --clock virtual)");
    if (o.demo && app.count("--keys"))
        return refuse("--demo plays its own keys; for a script of yours use --rx demo --keys FILE");
    if (o.demo && app.count("--rx"))
        return refuse("--demo receives the built-in signal; --rx FILE receives a file");
    if (std::string why = conflicting_files(o); !why.empty()) return refuse(why);
    return -1;
}

} // namespace host
