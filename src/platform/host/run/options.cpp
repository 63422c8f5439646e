/*
 * Turns the command line into a filled Options, or into an exit code when the run must not start.
 * parse_options binds each option to a field of Options, lets CLI11 parse and check the values,
 * then works out the defaults that depend on other options and refuses combinations that
 * contradict each other. The order of that second half matters: the display is settled before the
 * demo's clock, the clock before the test of --start-time, and file conflicts are refused before a
 * recording is opened for its date. The helpers in front of it judge times, dates and addresses
 * and report by their return value, leaving the messages to parse_options.
 */
#include "platform/host/run/options.h"

#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

#include "platform/host/audio/card_setup.h"
#include "platform/host/audio/rx_file.h"
#include "platform/host/base/host_port.h"
#include "platform/host/base/run_time.h"
#include "platform/host/rig/rig_spec.h"
#include "platform/host/run/demo_station.h"
#include "platform/host/run/file_conflicts.h"

namespace host {

namespace {

// Looks at the environment only and does not try to connect. A variable that is set but empty
// counts as unset, hence the test of the first character.
bool display_reachable() {
    const char *x = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// HH:MM:SS with hours 0-23, minutes and seconds 0-59.
bool parse_time_of_day(const std::string &text, int &seconds) {
    // The fourth conversion, tail, is there to fail: exactly three must succeed, so anything left
    // after the seconds is refused. "1:02:03x" has the right length of 8, but the x fills tail,
    // the count is 4 and the text is turned down. The length test in turn refuses short forms such
    // as "1:2:3".
    unsigned h, m, s;
    char tail;
    if (text.size() != 8 || std::sscanf(text.c_str(), "%2u:%2u:%2u%c", &h, &m, &s, &tail) != 3)
        return false;
    // 24:00:00 and a leap second's 60 are both refused, so the result lies between 0 and 86399.
    if (h > 23 || m > 59 || s > 59) return false;
    // 01:02:03 gives 3600 + 120 + 3 = 3723.
    seconds = int(h * 3600 + m * 60 + s);
    return true;
}

// HH:MM:SS, or YYYY-MM-DDTHH:MM:SS with a real date from 1970 to 9999.
bool parse_start_time(const std::string &text, int &seconds, std::int64_t &day) {
    // The length alone picks the form: 8 characters are a time of day, which is put on day 0,
    // 1970-01-01.
    if (text.size() == 8) {
        day = 0;
        return parse_time_of_day(text, seconds);
    }
    unsigned y, mo, d;
    char t;
    // Nineteen characters are ten of date, the T and eight of time. The widths in the format are
    // upper limits, so the hyphens are also checked by position: the one-digit month of
    // "1970-1-01T..." puts the second hyphen at index 6, and index 7 holds a digit.
    if (text.size() != 19 || std::sscanf(text.c_str(), "%4u-%2u-%2u%c", &y, &mo, &d, &t) != 4 ||
        t != 'T' || text[4] != '-' || text[7] != '-')
        return false;
    if (!date_exists(y, mo, d)) return false;
    // What follows the T starts at index 11 and is 8 characters long, just the length
    // parse_time_of_day insists on.
    if (!parse_time_of_day(text.substr(11), seconds)) return false;
    // Set last, so a dated text that is refused leaves day as it was.
    day = days_from_civil(int(y), mo, d);
    return true;
}

// The virtual clock's start at a moment in UTC, told as --start-time would tell it: in UTC
// with --utc, else in the local time zone.
void start_at(std::int64_t utc_seconds, Options &o) {
    // Reads o.utc, so it may be called only once the command line has been parsed.
    std::time_t t = std::time_t(utc_seconds);
    std::tm parts{};
    if (o.utc)
        gmtime_r(&t, &parts);
    else
        localtime_r(&t, &parts);
    // tm_year counts from 1900 and tm_mon from 0: 5 March 2024 arrives as 124, 2 and 5, and is
    // passed on as 2024, 3 and 5.
    o.start_day =
        days_from_civil(parts.tm_year + 1900, unsigned(parts.tm_mon + 1), unsigned(parts.tm_mday));
    o.start_seconds = (parts.tm_hour * 60 + parts.tm_min) * 60 + parts.tm_sec;
}

// --serve's [ADDRESS:]PORT: a numeric IPv4 address (or localhost), or an IPv6 address in
// brackets, and a port.
bool parse_serve_address(const std::string &text, std::string &address, int &port,
                         std::string &why) {
    // The reasons begin with a colon because the caller puts them straight after "--serve " and
    // the text the user gave.
    const std::string forms = ": give PORT or ADDRESS:PORT (a numeric IPv4 address or an IPv6 "
                              "address in brackets, [::1]:8073; a port from 1 to 65535)";
    HostPort where;
    // A bare port is given a colon in front, so that 8073 is split as ":8073", a port with an
    // empty host.
    bool alone = is_port_alone(text);
    if (!split_host_port(alone ? ":" + text : text, where, why)) {
        // The splitter's own reason is kept where it fits what was typed: a port alone, a text
        // that opens with a bracket, or one whose host was recognised. Otherwise the accepted
        // forms are listed.
        why = where.host.empty() && !alone && text.rfind('[', 0) != 0 ? forms : ": " + why;
        return false;
    }
    // An address without a port is refused, since --serve has no default port to fall back on.
    if (where.port.empty()) {
        why = forms;
        return false;
    }
    address = alone || where.host.empty() || where.host == "localhost" ? "127.0.0.1" : where.host;
    in_addr v4{};
    in6_addr v6{};
    // The brackets decide which family the address must belong to. The converted forms in v4 and
    // v6 are dropped; only whether the conversion worked counts. By now address has been written,
    // so a caller must not use it after a false return.
    if (where.bracketed ? inet_pton(AF_INET6, address.c_str(), &v6) != 1
                        : inet_pton(AF_INET, address.c_str(), &v4) != 1) {
        why = forms;
        return false;
    }
    port = where.port_number();
    return true;
}

} // namespace

// Returns -1 when the caller should go on, else the code to exit with: CLI11's own after --help or
// --version, 2 for a command line that is refused. Parsing writes straight into o, and an option
// that is not given leaves its field at the value it came in with.
int parse_options(int argc, char **argv, Options &o) {
    CLI::App app{"mthell: a Multi-Tone Hellschreiber terminal on a virtual PC with a 16-bit "
                 "sound card.",
                 "mthell"};
    app.set_version_flag("--version", std::string("mthell ") + MTHELL_VERSION);
    // The empty description on this check and on others below keeps CLI11 from adding its own
    // wording to the help, where the type name or the text already gives the choices.
    app.add_option("--display", o.display,
                   "sdl: a window (the default when a display is reachable); headless: none, "
                   "keys from --keys only")
        ->type_name("sdl|headless")
        ->check(CLI::IsMember({"sdl", "headless"}).description(""));
    app.add_option("--keys", o.keys, "a key script played as the keyboard, or - for standard input")
        ->type_name("FILE|-");
    app.add_option("--clock", o.clock,
                   "real (default): the card runs on the wall clock; virtual: time moves only "
                   "when the system waits, as fast as the host can go")
        ->type_name("real|virtual")
        ->check(CLI::IsMember({"real", "virtual"}).description(""));
    app.add_option("--rx", o.rx,
                   "capture input: a sound file, - (standard input), a named pipe, "
                   "udp[:[ADDRESS:]PORT], demo (the built-in signal), or device[:N|NAME] "
                   "(default); a recording replayed on the virtual clock starts at its date")
        ->type_name("SOURCE");
    app.add_option("--rx-rate", o.rx_rate,
                   "the rx input is raw signed 16-bit little-endian samples at RATE Hz, "
                   "CHANNELS interleaved (udp: 48000 unless given)")
        ->type_name("RATE[:CHANNELS]");
    app.add_option("--tx", o.tx,
                   "playback output: FILE.wav|.flac|.ogg, - (raw samples on standard output), "
                   "device[:N|NAME] (default), or none (a receive-only station: no playback "
                   "device is opened)")
        ->type_name("SINK");
    app.add_option("--record", o.record,
                   "record what the card takes in to FILE.wav|.flac|.ogg, at the card's rate, "
                   "its date field the time of its first sample")
        ->type_name("FILE");
    app.add_option("--transcript", o.transcript,
                   "append a line for each line of received MT-Hell or CW text to FILE (a log "
                   "kept across runs), or - for standard output: UTC time, fast|slow|cw, centre "
                   "Hz (CW: its tone), text")
        ->type_name("FILE|-");
    // Each --watch takes one value, so it does not swallow the arguments after it, and take_all
    // keeps the values of every repetition.
    app.add_option("--watch", o.watches,
                   "tell the operator (standard error, the trace, the window's title) when a "
                   "received line contains WORDS, in any case; may be given several times; "
                   "without --transcript the text is read and watched but written nowhere")
        ->type_name("WORDS")
        ->allow_extra_args(false)
        ->take_all()
        ->check([](const std::string &v) {
            // An empty string is contained in every line, so it would set off the watch each time.
            return v.empty() ? std::string("must not be empty") : std::string();
        });
    app.add_option("--json", o.json,
                   "append the station's events (lines read, watches, spots, pictures, grabs, "
                   "the capture's stalls and end, the rig lost and back, start and stop) to FILE "
                   "as JSON lines, or write them to - (standard output)")
        ->type_name("FILE|-");
    app.add_option("--mqtt", o.mqtt,
                   "publish the same events to an MQTT broker: mqtt://[USER@]HOST[:PORT][/TOPIC] "
                   "or mqtts://... for TLS (TOPIC mthell/HOSTNAME by default; the password, if "
                   "any, from MTHELL_MQTT_PASSWORD)")
        ->type_name("URL");
    // The upper bound, 1 << 24, is the 16777216 in the help text; change the two together.
    app.add_option("--mqtt-queue", o.mqtt_queue,
                   "how many events, from 1 to 16777216, wait for the broker while it is away "
                   "(default 10000); more are dropped, counted and said")
        ->type_name("EVENTS")
        ->check(CLI::Range(std::size_t(1), std::size_t(1) << 24).description(""));
    app.add_option("--spots", o.spots,
                   "serve spots of the calls read, in the DX-cluster way, to telnet clients on "
                   "PORT (at 127.0.0.1 unless an ADDRESS is given); needs --rig or --dial")
        ->type_name("[ADDRESS:]PORT");
    app.add_option("--serve", o.serve,
                   "serve the station's page (the screen, the transcript, the pictures, the "
                   "events) to browsers on PORT (at 127.0.0.1 unless an ADDRESS is given)")
        ->type_name("[ADDRESS:]PORT");
    app.add_flag("--serve-keys", o.serve_keys,
                 "let the page press the station's keys, with the token the run writes to "
                 "serve-token");
    app.add_option("--speaker", o.speaker,
                   "where the PC speaker sounds: device[:N|NAME] (default) or none")
        ->type_name("DEVICE|none");
    app.add_option("--card", o.card,
                   "the sound card: none (a PC without one), or a comma list of "
                   "base=0x220,irq=5|none,dma=1|none,hdma=5|none,dsp=4.05")
        ->type_name("none|SPEC");
    app.add_option("--start-time", o.start_time,
                   "when the virtual clock starts: HH:MM:SS on 1970-01-01, or "
                   "YYYY-MM-DDTHH:MM:SS (local time, or UTC with --utc)")
        ->type_name("HH:MM:SS|YYYY-MM-DDTHH:MM:SS")
        ->check([&o](const std::string &v) {
            // The check does the parsing too: it fills start_seconds and start_day while CLI11
            // validates, and nothing later parses o.start_time here.
            return parse_start_time(v, o.start_seconds, o.start_day)
                       ? std::string()
                       : "must be HH:MM:SS or YYYY-MM-DDTHH:MM:SS, not " + v;
        });
    app.add_flag("--utc", o.utc, "the time of day is UTC instead of local time");
    app.add_option("--ptt", o.ptt,
                   "key a transmitter while the card plays: serial:PORT:rts|dtr (a serial "
                   "port's line), or rig (a CAT command to the rig of --rig)")
        ->type_name("serial:PORT:LINE|rig");
    app.add_option("--rig", o.rig,
                   "the rig, through hamlib: rigctld[:HOST[:PORT]] (a rigctld daemon, "
                   "127.0.0.1:4532 by default) or MODEL:DEVICE[:BAUD] (a model number as "
                   "--list-rigs gives it); its dial is read about once a second")
        ->type_name("SPEC")
        ->check([](const std::string &v) {
            // Parsed into a throwaway, so that a bad spec is refused with the rest of the command
            // line. o.rig keeps the text as typed, and --dial below is handled alike.
            rig::RigSpec spec;
            std::string error;
            return rig::parse_rig_spec(v, spec, error) ? std::string() : error;
        });
    app.add_option("--dial", o.dial,
                   "the radio frequency the receiver is tuned to, for a station without CAT, "
                   "in Hz, and its sideband (usb by default)")
        ->type_name("HZ[:usb|lsb]")
        ->check([](const std::string &v) {
            rig::Dial dial;
            std::string error;
            return rig::parse_dial(v, dial, error) ? std::string() : error;
        });
    app.add_flag("--list-rigs", o.list_rigs, "list the rig models hamlib knows and exit");
    app.add_option("--trace", o.trace, "write a line for each platform event to FILE")
        ->type_name("FILE");
    app.add_flag("--list-devices", o.list_devices, "list the host's audio devices and exit");
    app.add_flag("--demo", o.demo,
                 "show the waterfall on a built-in signal, in a station directory mthell-demo/");
    app.add_option("--png-dir", o.png_dir,
                   "directory for the PNG of every saved picture, the grabs and the exports "
                   "(default: the current directory)")
        ->type_name("DIR");
    app.add_option("--grab", o.grab_minutes,
                   "while the waterfall runs, a PNG of it at every UTC time that is a whole "
                   "multiple of MINUTES, from 1 to 60, since midnight, and latest.png")
        ->type_name("MINUTES")
        ->check(CLI::Range(1, 60).description(""));
    // One or more names may follow a single --export; the -1 stands for no upper limit.
    app.add_option("--export", o.export_files,
                   "write NAME.png for each saved picture NAME.PIX and exit")
        ->type_name("FILE.PIX")
        ->expected(1, -1);
    app.add_flag("--grey", o.export_grey, "--export in the grey palette instead of colours");

    try {
        // CLI11 reports --help and --version by exceptions that derive from ParseError. They must
        // be caught first, or asking for help would be printed as an error and return 2.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "mthell: %s (see mthell --help)\n", e.what());
        return 2;
    }
    // Must come before the demo's choice of clock, which depends on whether the run is headless.
    if (o.display.empty()) o.display = display_reachable() ? "sdl" : "headless";
    // Resolved here: the demo runs in a directory of its own.
    o.png_dir_given = app.count("--png-dir") > 0;
    // A relative directory is tied to the current one now, and "." and ".." are folded by text
    // alone, without looking at the disk. An empty value stays empty.
    if (app.count("--png-dir") && !o.png_dir.empty())
        o.png_dir = std::filesystem::absolute(o.png_dir).lexically_normal().string();
    // The demo runs in a window on the real clock, and headless on the virtual clock.
    if (o.demo && !app.count("--clock") && o.display == "headless") o.clock = "virtual";
    auto refuse = [](const std::string &why) {
        std::fprintf(stderr, "mthell: %s (see mthell --help)\n", why.c_str());
        return 2;
    };
    const bool start_time_given = app.count("--start-time") > 0;
    // Comes after the demo has chosen its clock, so a headless --demo accepts --start-time without
    // --clock virtual.
    if (start_time_given && o.clock == "real")
        return refuse("--start-time sets the virtual clock; the real clock reads the host's time "
                      "(add --clock virtual)");
    if (o.export_grey && o.export_files.empty())
        return refuse("--grey chooses the palette of --export FILE.PIX...");
    if (!o.export_files.empty()) {
        // Every other option belongs to a run of the terminal, which --export does not start.
        for (const CLI::Option *other : app.get_options()) {
            // The three names let through are the exceptions, so an option added above is refused
            // alongside --export until it is listed here. The message names the first offender in
            // order of declaration, not in the order typed.
            const std::string name = other->get_name();
            if (other->count() == 0 || name == "--export" || name == "--grey" ||
                name == "--png-dir")
                continue;
            return refuse("--export writes PNGs of saved pictures and exits; " + name +
                          " belongs to a run of the terminal");
        }
    }
    if (o.demo && app.count("--keys"))
        return refuse("--demo plays its own keys; for a script of yours use --rx demo --keys FILE");
    if (o.demo && app.count("--rx"))
        return refuse("--demo receives the built-in signal; --rx FILE receives a file");
    if (!o.rig.empty() && !o.dial.empty())
        return refuse("--dial gives the dial of a station without CAT; with --rig the rig "
                      "tells its own");
    // Either source of the dial will do; giving both was refused just before.
    if (!o.spots.empty() && o.rig.empty() && o.dial.empty())
        return refuse("--spots spots calls at their radio frequency: give the dial with --rig "
                      "SPEC or --dial HZ");
    if (o.serve_keys && o.serve.empty())
        return refuse("--serve-keys lets the page of --serve [ADDRESS:]PORT press keys: give "
                      "--serve too");
    if (!o.serve.empty()) {
        if (std::string why; !parse_serve_address(o.serve, o.serve_address, o.serve_port, why))
            return refuse("--serve " + o.serve + why);
    }
    // Asks whether the option was given, not for its value: the queue has a default size, so the
    // number alone would not tell.
    if (app.count("--mqtt-queue") && o.mqtt.empty())
        return refuse("--mqtt-queue bounds the queue of --mqtt URL");
    if (o.ptt == "rig" && o.rig.empty())
        return refuse("--ptt rig keys the transmitter through the rig: give --rig SPEC too");
    if (!o.ptt.empty() && o.tx == "none")
        return refuse("--ptt keys a transmitter while the card plays, and --tx none plays "
                      "nothing");
    // The terminal's own files are those of the station the run works in.
    if (std::string why = conflicting_files(o, o.demo ? demo_directory : "."); !why.empty())
        return refuse(why);
    // A recording replayed on the virtual clock starts when it was made, so that what the
    // run writes (pictures, grabs, the transcript) carries its date and time.
    if (o.clock == "virtual" && !start_time_given && o.rx_rate.empty() && names_a_file(o.rx))
        if (std::int64_t made; recorded_date(o.rx, made)) start_at(made, o);
    // Checked in every display mode, though only a window sounds the speaker.
    if (o.speaker != "none" && o.speaker != "device" && o.speaker.rfind("device:", 0) != 0)
        return refuse("--speaker must be device, device:N, device:NAME or none, not '" + o.speaker +
                      "'");
    // --list-devices, --list-rigs and --export come through here too; their fields in o tell the
    // caller to do that work instead of a run.
    return -1;
}

} // namespace host
