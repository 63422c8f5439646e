// pcboot: the platform's half of the start of a run. It reads the command line, builds the
// machine, connects its backends and registers what must be finished at exit, then hands
// the PC to the system.
#include "platform/host/run/boot.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "platform/files.h"
#include "platform/host/audio/card_setup.h"
#include "platform/host/audio/file_sink.h"
#include "platform/host/audio/ptt.h"
#include "platform/host/audio/recording.h"
#include "platform/host/audio/rx_file.h"
#include "platform/host/audio/sdl_audio.h"
#include "platform/host/audio/speaker_out.h"
#include "platform/host/base/exit.h"
#include "platform/host/base/priority.h"
#include "platform/host/base/run_time.h"
#include "platform/host/base/stop_wake.h"
#include "platform/host/base/trace.h"
#include "platform/host/display/console_copy.h"
#include "platform/host/display/sdl_display.h"
#include "platform/host/outputs/events.h"
#include "platform/host/outputs/json_file.h"
#include "platform/host/outputs/mqtt_sink.h"
#include "platform/host/outputs/sink.h"
#include "platform/host/outputs/spot_server.h"
#include "platform/host/pictures/export.h"
#include "platform/host/pictures/grabber.h"
#include "platform/host/pictures/picture_texts.h"
#include "platform/host/pictures/picture_writer.h"
#include "platform/host/pictures/saved_pictures.h"
#include "platform/host/reading/transcript.h"
#include "platform/host/rig/dial.h"
#include "platform/host/rig/rig.h"
#include "platform/host/rig/rig_library.h"
#include "platform/host/run/demo_station.h"
#include "platform/host/run/file_conflicts.h"
#include "platform/host/run/keyscript.h"
#include "platform/host/run/options.h"
#include "platform/host/run/settings_save.h"
#include "platform/host/run/standard_descriptors.h"
#include "platform/host/run/stop.h"
#include "platform/host/run/terminal_files.h"
#include "platform/host/web/key_access.h"
#include "platform/host/web/screen_feed.h"
#include "platform/host/web/station_feed.h"
#include "platform/host/web/web_server.h"
#include "platform/machine/console_copy.h"
#include "platform/machine/events.h"
#include "platform/machine/machine.h"
#include "platform/machine/picture_notices.h"
#include "platform/machine/settings_notices.h"
#include "platform/machine/stop_answer.h"

namespace {

[[noreturn]] void refuse(const std::string &message) {
    std::fprintf(stderr, "mthell: %s\n", message.c_str());
    std::exit(2);
}

// no_rx_input: why the run has no rx input that is used up in the end, or "" when it has one.
host::KeyScript *load_script(std::istream &in, const std::string &name,
                             const std::string &no_rx_input) {
    auto *script = new host::KeyScript; // lives for the whole run
    std::string error;
    if (!script->load(in, error)) refuse("key script " + name + ", " + error);
    script->set_rx_input(no_rx_input.empty());
    if (const host::KeyScript::Command *wait = script->rx_end_wait(); wait && !no_rx_input.empty())
        refuse("key script " + name + ", line " + std::to_string(wait->line) +
               ": wait rx-end can never end: " + no_rx_input);
    return script;
}

// --keys FILE, or - for standard input.
host::KeyScript *load_script(const std::string &source, const std::string &no_rx_input) {
    if (source == "-") return load_script(std::cin, "on standard input", no_rx_input);
    // Looked at before it is opened: opening a FIFO would wait for a writer.
    std::error_code error;
    auto kind = std::filesystem::status(source, error).type();
    if (!error && kind != std::filesystem::file_type::regular)
        refuse("cannot read key script " + source + ": " +
               (kind == std::filesystem::file_type::directory ? "it is a directory"
                                                              : "it is not a regular file"));
    std::ifstream in(source);
    if (!in) refuse("cannot read key script " + source + ": " + std::strerror(errno));
    return load_script(in, source, no_rx_input);
}

// The files the options name, looked at before anything is opened: an --rx file that cannot
// be read, an output in a format mthell does not write.
std::string named_file_problem(const host::Options &options) {
    if (!options.demo && host::names_a_file(options.rx))
        if (std::string why = host::rx_file_problem(options.rx, !options.rx_rate.empty());
            !why.empty())
            return why;
    if (host::names_a_file(options.tx) && options.tx != "none")
        if (std::string why = host::refused_format(host::FileOutput(options.tx)); !why.empty())
            return why;
    if (!options.record.empty()) {
        host::FileOutput record(options.record);
        record.option = "--record";
        record.other_choices = "";
        return host::refused_format(record);
    }
    return "";
}

// What the card captures, as the pictures and the events name it. A PC without the card
// looks up no device for it.
std::string capture_source(const host::Options &options) {
    if (options.card == "none") return options.rx;
    return host::describe_capture(options.rx, options.clock == "virtual");
}

// Why the capture has no input that is used up in the end: a device never runs out (on the
// virtual clock it is silence), and a PC without the card captures nothing.
std::string no_rx_input(const host::Options &options) {
    if (options.card == "none") return "the PC has no sound card";
    if (host::is_device(options.rx))
        return options.clock == "virtual"
                   ? "the run has no rx input (the virtual clock captures silence for --rx " +
                         options.rx + "; give --rx FILE)"
                   : "--rx " + options.rx + " never runs out (give --rx FILE)";
    return "";
}

// The sound card and what its converters are connected to.
void connect_card(const host::Options &options, host::KeyScript *script) {
    machine::Sb16::Config card;
    std::string error;
    if (!options.card.empty() && !host::parse_card_spec(options.card, card, error)) refuse(error);
    bool virtual_clock = options.clock == "virtual";
    // A PC without the card captures and plays nothing: no device is opened for it, and an
    // output file is left behind complete and empty.
    bool no_card = !card.present;
    auto capture = no_card ? host::silent_capture()
                           : host::open_capture(options.rx, options.rx_rate, virtual_clock, error);
    // A stop signal while the input's header was awaited: the system has not run, and
    // nothing is left to finish.
    if (!capture && error.empty() && host::stop_asked()) std::exit(0);
    if (!capture) refuse(error);
    if (!options.record.empty()) {
        capture = host::record_capture(std::move(capture), options.record, error);
        if (!capture) refuse(error);
    }
    // After the recording: the text is read off the same samples, as they were captured.
    if (!options.transcript.empty() || !options.watches.empty() || host::outputs::events_wanted()) {
        capture = host::reading::transcript_capture(std::move(capture), options.transcript,
                                                    options.watches, virtual_clock, error);
        if (!capture) refuse(error);
    }
    auto playback = no_card && host::is_device(options.tx)
                        ? host::dropped_playback()
                        : host::open_playback(options.tx, virtual_clock, error);
    if (!playback) refuse(error);
    machine::install_card(machine::pc(), card, std::move(capture), std::move(playback));
    if (script)
        script->set_rx_ended([] {
            machine::Machine &pc = machine::pc();
            return pc.card && pc.card->capture_ended();
        });
}

// The machine's ports to the host: its events go to the trace, the console's text to the
// console copy, the saved pictures' notices to the PNG maker, a stop's line to the menu's
// exit entry, and the speaker's tone to the speaker's device.
void connect_ports(machine::Machine &pc) {
    machine::install_event_sink(host::vtrace);
    machine::install_console_copy(
        {host::console_copy_char, host::console_copy_break, host::console_copy_flush});
    machine::install_picture_notices({host::picture_saved, host::picture_not_saved});
    machine::install_settings_notice(host::settings_not_saved);
    machine::install_stop_answer(host::stop_answer);
    pc.speaker.connect({host::speaker_on, host::speaker_off});
}

// The rig, opened before the system runs, or the dial given by hand. The rig closes after
// push-to-talk has been dropped for the last time (its hook is registered before).
void connect_rig(const host::Options &options) {
    namespace rig = host::rig;
    std::string error;
    if (!options.rig.empty()) {
        rig::RigSpec spec;
        if (!rig::parse_rig_spec(options.rig, spec, error) || !rig::open_rig(spec, error))
            refuse(error);
        rig::start_rig();
        host::at_exit([](int) { rig::close_rig(); });
    }
    if (!options.dial.empty()) {
        rig::Dial dial;
        if (!rig::parse_dial(options.dial, dial, error)) refuse(error);
        rig::set_dial(dial);
        rig::set_dial_given();
    }
}

// --serve: the station's page, its events fed by a sink of the stream. It stops after the
// run's last event has been handed out (its hook is registered before the one that says it),
// so that /events clients get the stop.
void serve_page(const host::Options &options) {
    namespace web = host::web;
    web::WebConfig config;
    config.address = options.serve_address;
    config.port = options.serve_port;
    config.png_dir = options.png_dir;
    config.source = capture_source(options);
    config.keys = options.serve_keys;
    config.push_key = [](std::uint16_t code) { return machine::pc().push_host_key(code); };
    config.feed = std::make_shared<web::StationFeed>();
    std::string error;
    if (config.keys && !web::make_token(config.token, error)) refuse(error);
    // Lives until the process ends: the exit hook that stops it may run after the statics
    // are destroyed.
    static web::WebServer *server = nullptr;
    // Made before the system draws: the screen is shared with the feed's thread from then.
    static web::ScreenFeed *screen = new web::ScreenFeed(machine::pc(), options.rx);
    server = web::start_web_server(config, screen, error).release();
    if (!server) refuse(error);
    host::at_exit([](int) { server->stop(); });
    if (config.keys && !web::write_token_file(web::token_file, config.token, error)) refuse(error);
    host::outputs::add_sink(config.feed);
    // An address of every interface is shown as the loopback one of its family, which a
    // browser on this machine can open; an IPv6 address in brackets, as URLs write it.
    std::string shown = config.address == "0.0.0.0" ? "127.0.0.1"
                        : config.address == "::"    ? "::1"
                                                    : config.address;
    if (shown.find(':') != std::string::npos) shown = "[" + shown + "]";
    std::string url = "http://" + shown + ":" + std::to_string(config.port) + "/";
    // The token in the fragment: a browser sends it to no server log and in no Referer.
    if (config.keys) url += "#key=" + config.token;
    std::fprintf(stderr, "mthell: the station's page: %s\n", url.c_str());
}

// The station's events for other programs: each sink that is on, opened before the system
// runs. The run's last event is said after everything else has finished but the trace.
void connect_outputs(const host::Options &options) {
    namespace outputs = host::outputs;
    std::string error;
    auto add = [&](std::shared_ptr<outputs::Sink> sink) {
        if (!sink) refuse(error);
        outputs::add_sink(std::move(sink));
    };
    // The servers first: a port that cannot be had is refused before any file is made.
    if (!options.spots.empty()) add(outputs::open_spot_server(options.spots, error));
    if (!options.serve.empty()) serve_page(options);
    if (!options.json.empty()) add(outputs::open_json_file(options.json, error));
    if (!options.mqtt.empty())
        add(outputs::open_mqtt_sink(options.mqtt, options.mqtt_queue, error));
    outputs::run_started(capture_source(options), options.clock == "virtual");
    // The pictures handed over are written (and said) before the last event.
    host::at_exit([](int status) {
        host::finish_pictures();
        outputs::run_stopped(host::exit_status(status));
    });
}

} // namespace

void pcboot(int argc, char **argv) {
    // Before anything else, and before any thread starts, so that only the watcher started
    // below takes them (the program has blocked them before it ran, and does so again here).
    host::block_stop_signals();
    host::StandardDescriptors standard = host::hold_standard_descriptors();
    // Every output says when it cannot be written and the run goes on without it: a reader
    // of a pipe that goes away makes the writes fail with EPIPE, rather than end the run.
    std::signal(SIGPIPE, SIG_IGN);
    host::Options options;
    int status = host::parse_options(argc, argv, options);
    if (status >= 0) std::exit(status);
    for (const std::string *source : {&options.rx, &options.keys})
        if (standard.closed[0] && *source == "-")
            refuse(std::string(source == &options.rx ? "--rx" : "--keys") +
                   " -: standard input is closed");
    if (std::string why = named_file_problem(options); !why.empty()) refuse(why);

    if (options.list_devices) std::exit(host::list_audio_devices(stdout));
    if (options.list_rigs) std::exit(host::rig::list_rigs(stdout));
    std::error_code made;
    std::filesystem::create_directories(options.png_dir, made);
    if (made || !std::filesystem::is_directory(options.png_dir))
        refuse("cannot use --png-dir " + options.png_dir + ": " +
               (made ? made.message() : std::string("not a directory")));
    // A directory given for the pictures is one they can be written in, as every output
    // named on the command line is checked at start.
    if (std::string why; options.png_dir_given && !host::can_write_in(options.png_dir, why))
        refuse("cannot use --png-dir " + options.png_dir + ": " + why);
    if (!options.export_files.empty())
        std::exit(
            host::export_pictures(options.export_files, options.export_grey, options.png_dir));
    bool headless = options.display == "headless";
    std::string demo_script;
    if (options.demo) {
        std::string error;
        if (!host::enter_demo_station(options, demo_script, error)) {
            std::fprintf(stderr, "mthell: %s\n", error.c_str());
            std::exit(1);
        }
    }
    if (headless && options.keys.empty() && demo_script.empty() && !options.serve_keys)
        refuse("a headless run has no keyboard: give it a key script with --keys FILE (or - for "
               "standard input)");

    host::install_exit_handler();
    // Said last, after the system's own words: why a PC without the card ends at once.
    if (options.card == "none")
        host::at_exit([](int status) {
            if (status == 1)
                std::fprintf(stderr, "mthell: no sound card (--card none): the terminal ends with "
                                     "status 1\n");
        });
    // The terminal's files are saved through temporaries of their own; one that a kill left
    // behind in the working directory goes now.
    removeleftovers(host::terminal_files, int(std::size(host::terminal_files)));
    if (options.demo && headless) {
        // The last word; on standard error when standard output carries the card's samples.
        std::FILE *report = host::stdout_taken(options) ? stderr : stdout;
        host::at_exit([report](int status) { host::report_demo_picture(status, report); });
    }
    if (!options.trace.empty() && !host::open_trace(options.trace))
        refuse("cannot write trace " + options.trace + ": " + std::strerror(errno));

    machine::Machine::Config config;
    config.clock = options.clock == "virtual" ? machine::Clock::Kind::virtual_time
                                              : machine::Clock::Kind::real;
    config.headless = headless && !options.serve_keys;
    config.start_seconds = options.start_seconds;
    config.utc = options.utc;
    // Headless with no page, nothing shows the screen: bursts may be longer.
    if (headless && options.serve.empty()) config.burst = machine::Clock::unwatched_burst_slack;
    machine::install_machine(std::make_unique<machine::Machine>(config));
    machine::Machine &pc = machine::pc();
    connect_ports(pc);
    host::set_virtual_start(options.start_day, options.start_seconds, options.utc);

    host::KeyScript *script = nullptr;
    if (!demo_script.empty()) {
        std::istringstream in(demo_script);
        script = load_script(in, "of the demo", no_rx_input(options));
    } else if (!options.keys.empty()) {
        script = load_script(options.keys, no_rx_input(options));
    }
    if (script) script->set_other_keyboard(options.serve_keys);

    // Exit hooks run last registered first: the trace's last line comes after everything
    // the devices finish, and the devices stop before they are finished.
    host::at_exit([](int status) {
        host::trace("exit", "%d", host::exit_status(status));
        host::close_trace();
    });
    host::set_picture_dir(options.png_dir);
    host::start_picture_writer(); // its pictures are finished before the trace's last line
    if (options.grab_minutes > 0) host::start_grabs(pc, options.grab_minutes);
    host::watch_stop_signals(pc);
    connect_rig(options);
    connect_outputs(options);
    if (!options.ptt.empty()) {
        std::string error;
        if (!host::open_ptt(options.ptt, error)) refuse(error);
        host::at_exit([](int) { host::close_ptt(); }); // after the output has played out
    }
    if (!headless) {
        std::string error;
        if (!host::start_sdl_display(pc, options.rx, error)) refuse(error);
        host::at_exit([](int) { host::stop_sdl_display(); });
        // A PC without the card, which the terminal leaves at once, opens no audio device.
        if (!host::open_speaker(options.card == "none" ? "none" : options.speaker, error))
            refuse(error);
    }
    connect_card(options, script);
    host::set_picture_source(capture_source(options));
    bool console_shown = headless && !options.demo;
    host::at_exit([console_shown](int status) {
        machine::pc().clock.stop();
        host::console_copy_break();
        host::console_copy_flush();
        std::fflush(stdout);
        if (status == 1 && !console_shown) host::console_copy_report_to_stderr();
    });

    if (script) pc.feeder = script;
    // A headless demo says one line, not the console's.
    // Raw samples, the transcript or the events on standard output leave it to them.
    bool stdout_taken = host::stdout_taken(options);
    host::console_copy_enable(!console_shown ? nullptr : stdout_taken ? stderr : stdout);
    if (!pc.clock.is_virtual()) host::raise_realtime_priority(); // the clock's thread inherits it
    pc.clock.start();
}
