// The station's PNG pictures. First one saved picture written as the program writes it
// (the screen copied to a packed 4-bit picture, its text chunks, the encoder into memory,
// the file written beside the target and renamed), step by step, against the same image
// written with libpng alone to a FILE*. Then one grab: what it costs the system's thread
// against the time until the picture is on disk, and against the card's capture half.
// Then, with --live (or MTHELL_BENCH_LIVE=1), the real program headless on the real clock
// with a grab every minute, its lost capture halves beside the same run without grabs.
//   build/bench/picture_bench [--live] [benchmark flags]
#include <benchmark/benchmark.h>

#include "collector.h"

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <png.h>
#include <pthread.h>
#include <random>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "bench_files.h"

#include "platform/graphics.h"
#include "platform/host/pictures/picture_texts.h"
#include "platform/host/pictures/picture_writer.h"
#include "platform/host/pictures/png.h"
#include "platform/host/pictures/saved_pictures.h"
#include "platform/host/base/priority.h"
#include "platform/host/base/run_time.h"
#include "platform/machine/fonts.h"
#include "platform/machine/machine.h"
#include "receive/spectrum.h"
#include "shell/screens.h"
#include "shell/settings.h"
#include "sound/sb16.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr int rxrate = 5000;
constexpr int half_samples = 32;  // one DSP block: the card's capture half
constexpr int line_samples = 512; // the waterfall's default transform length
constexpr int bandcols = 580, bandbase = 256;

std::string dir; // the benchmark's own directory, its working directory too

long file_size(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// ---- the screen

// A waterfall as the receive screen shows one after a few minutes: the settings panel,
// the frequency labels and the legend as the program draws them, a band of noise (colour
// indices 0-3) with a steady carrier and a line of MT-Hell text painted by its tones in
// the high colours, ticks and a minute's stamp below. The same every run (fixed seed).
void draw_waterfall_screen() {
    setupgraph();
    basesamplerate = rxrate;
    decim = 1;
    windowtype = 3;
    lg = 1;
    nsamples = line_samples;
    logslope = 2.8f;
    logbg = 6.0f;
    botty = 1;
    arrayfac = 1;
    dispupdown = 0;
    printsettings(); // leaves the band's viewport selected
    const char *message = "CQ CQ DE W1ABC W1ABC PSE K   ";
    const int message_len = int(std::strlen(message));
    constexpr int glyph_scale = 3, text_bottom = 100; // 8 tones, 3 rows each, from bin 100
    std::mt19937 noise(12345);
    for (int lc = 0; lc < bandcols; ++lc) {
        int glyph_column = lc / glyph_scale;
        unsigned char ch = static_cast<unsigned char>(message[(glyph_column / 8) % message_len]);
        for (int bin = 1; bin <= 256; ++bin) {
            unsigned draw = unsigned(noise());
            int colour = int(draw & 3);
            int tone_row = (bin - text_bottom) / glyph_scale;
            if (bin >= text_bottom && tone_row < 8) {
                // The font's rows are the tones (top row the highest), its columns time.
                unsigned bits = machine::font8x8[ch][7 - tone_row];
                if (bits & (0x80u >> (glyph_column % 8))) colour = 11 + int(draw >> 2 & 3);
            }
            if (bin >= 180 && bin <= 181) colour = 9 + int(draw >> 4 & 1); // a carrier
            moveto(lc, bandbase - (bin - 1));
            setcolor(colour);
            lineto(lc, bandbase - (bin - 1));
        }
        if (lc % 100 == 0) { // a tick every ten seconds (at about ten lines a second)
            setcolor(15);
            moveto(lc, 267);
            lineto(lc, 273);
        }
        if (lc == 250) { // the minute's stamp, as the waterfall writes it
            setcolor(15);
            outtextxy(lc, 280, "12:35");
        }
    }
}

void setup_machine() {
    machine::Machine::Config config;
    config.clock = machine::Clock::Kind::virtual_time;
    config.headless = true;
    machine::install_machine(std::make_unique<machine::Machine>(config));
    draw_waterfall_screen();
    // The settings the terminal last saved, which the text chunks name.
    write_file(dir + "/DEFAULT.TXT",
               "1\n3\n1\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\nW1ABC\n1\n0\n");
    host::set_picture_dir(dir);
    host::set_picture_source("device");
}

// ---- libpng alone

// The packed picture written with libpng's defaults to a file: header, palette, rows.
// libpng reports errors by a long jump back here; this frame owns nothing to destroy.
bool libpng_write(const char *path, const host::IndexedPicture &picture, png_bytepp rows) {
    std::FILE *f = std::fopen(path, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, host::IndexedPicture::width, host::IndexedPicture::height, 4,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    for (int i = 0; i < 16; ++i)
        palette[i] = {picture.colours[i][0], picture.colours[i][1], picture.colours[i][2]};
    png_set_PLTE(png, info, palette, 16);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

std::vector<png_bytep> rows_of(host::IndexedPicture &picture) {
    std::vector<png_bytep> rows(host::IndexedPicture::height);
    for (int y = 0; y < host::IndexedPicture::height; ++y)
        rows[std::size_t(y)] = &picture.packed[std::size_t(y) * (host::IndexedPicture::width / 2)];
    return rows;
}

// A PNG read back as 8-bit RGB; empty when it cannot be read.
std::vector<std::uint8_t> decoded_rgb(const std::string &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) rgb.clear();
    png_image_free(&image);
    return rgb;
}

// ---- one saved picture

std::string ours_path() {
    return dir + "/ours.png";
}
std::string libpng_path() {
    return dir + "/libpng.png";
}

// What the program does for a saved picture, on the system's thread and then the writer's.
bool write_ours(const machine::Machine &m) {
    host::IndexedPicture picture;
    {
        std::lock_guard lock(m.vga.mutex);
        picture = host::indexed_screen(m.vga);
    }
    std::int64_t now = host::run_utc_seconds();
    std::vector<host::PngText> texts = host::station_texts("mthell picture FS0", now);
    std::vector<std::uint8_t> bytes;
    std::string error;
    return host::encode_png(picture, texts, bytes, error) &&
           host::write_whole_file(ours_path(), bytes, error);
}

void ours_whole(benchmark::State &state) {
    machine::Machine &m = machine::pc();
    for (auto _ : state)
        if (!write_ours(m)) state.SkipWithError("cannot write the picture");
}

void libpng_alone(benchmark::State &state) {
    host::IndexedPicture picture = host::indexed_screen(machine::pc().vga);
    std::vector<png_bytep> rows = rows_of(picture);
    for (auto _ : state)
        if (!libpng_write(libpng_path().c_str(), picture, rows.data()))
            state.SkipWithError("libpng cannot write the picture");
}

void ours_copy(benchmark::State &state) {
    machine::Machine &m = machine::pc();
    for (auto _ : state) {
        std::lock_guard lock(m.vga.mutex);
        host::IndexedPicture picture = host::indexed_screen(m.vga);
        benchmark::DoNotOptimize(picture.packed.data());
    }
}

void ours_texts(benchmark::State &state) {
    for (auto _ : state) {
        std::vector<host::PngText> texts =
            host::station_texts("mthell picture FS0", host::run_utc_seconds());
        benchmark::DoNotOptimize(texts.data());
    }
}

void ours_encode(benchmark::State &state) {
    host::IndexedPicture picture = host::indexed_screen(machine::pc().vga);
    std::vector<host::PngText> texts = host::station_texts("mthell picture FS0", 0);
    std::vector<std::uint8_t> bytes;
    std::string error;
    for (auto _ : state)
        if (!host::encode_png(picture, texts, bytes, error)) state.SkipWithError(error.c_str());
}

void ours_file(benchmark::State &state) {
    host::IndexedPicture picture = host::indexed_screen(machine::pc().vga);
    std::vector<std::uint8_t> bytes;
    std::string error;
    host::encode_png(picture, host::station_texts("mthell picture FS0", 0), bytes, error);
    for (auto _ : state)
        if (!host::write_whole_file(ours_path(), bytes, error)) state.SkipWithError(error.c_str());
}

BENCHMARK(ours_whole)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(libpng_alone)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(ours_copy);
BENCHMARK(ours_texts);
BENCHMARK(ours_encode);
BENCHMARK(ours_file);

void picture_table(Collector &c) {
    double ours = c.ns["ours_whole"][0], alone = c.ns["libpng_alone"][0];
    std::printf(
        "\nOne saved picture, 640x480 in 16 colours, to a 4-bit palette PNG (ms a picture):\n");
    std::printf("  %-52s %9.3f\n", "ours: copy, texts, encode, file + rename", ours / 1e6);
    std::printf("    %-50s %9.3f\n", "indexed_screen (under the VGA mutex)",
                c.ns["ours_copy"][0] / 1e6);
    std::printf("    %-50s %9.3f\n", "station_texts (reads DEFAULT.TXT)",
                c.ns["ours_texts"][0] / 1e6);
    std::printf("    %-50s %9.3f\n", "encode_png into memory", c.ns["ours_encode"][0] / 1e6);
    std::printf("    %-50s %9.3f\n", "write_whole_file (temporary file, rename)",
                c.ns["ours_file"][0] / 1e6);
    std::printf("  %-52s %9.3f\n", "libpng alone: png_init_io to a FILE*, defaults", alone / 1e6);
    if (alone > 0) std::printf("  ours / libpng alone: %.2f  (goal: at most 1.5)\n", ours / alone);
    std::vector<std::uint8_t> a = decoded_rgb(ours_path()), b = decoded_rgb(libpng_path());
    std::printf("  PNG size: ours %ld bytes (with %zu text chunks), libpng alone %ld bytes; "
                "same pixels and colours: %s\n",
                file_size(ours_path()), host::station_texts("mthell picture FS0", 0).size(),
                file_size(libpng_path()), !a.empty() && a == b ? "yes" : "NO");
}

// ---- one grab

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Spread {
    double p50, max;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? Spread{0, 0} : Spread{v[v.size() / 2], v.back()};
}

// What the system's thread does for a grab at a wait point, then the writer's thread to
// the picture and latest.png on disk; each grab is waited for before the next.
struct GrabTimes {
    Spread system, system_cpu, disk;
};

GrabTimes time_grabs(int grabs) {
    machine::Machine &m = machine::pc();
    std::vector<double> system_ms, system_cpu_ms, disk_ms;
    for (int i = 0; i < grabs; ++i) {
        steady::time_point t0 = steady::now();
        double cpu0 = thread_cpu_ms();
        host::PictureJob job;
        {
            std::lock_guard lock(m.vga.mutex);
            job.picture = host::indexed_screen(m.vga);
        }
        std::int64_t when = host::run_utc_seconds();
        job.texts = host::station_texts("mthell waterfall " + host::iso_utc(when), when);
        job.path = host::picture_dir() + "/grab-" + host::compact_utc_minute(when) + ".png";
        job.latest_path = host::picture_dir() + "/latest.png";
        host::write_picture(std::move(job));
        steady::time_point t1 = steady::now();
        double cpu1 = thread_cpu_ms();
        host::finish_pictures();
        steady::time_point t2 = steady::now();
        system_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        system_cpu_ms.push_back(cpu1 - cpu0);
        disk_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    }
    return {spread(system_ms), spread(system_cpu_ms), spread(disk_ms)};
}

void grab_rows(const char *title, const GrabTimes &t) {
    std::printf("  %s\n", title);
    std::printf("    %-50s %9.3f %9.3f\n", "system's thread: copy, texts, hand-over (wall)",
                t.system.p50, t.system.max);
    std::printf("    %-50s %9.3f %9.3f\n", "  the same, the thread's CPU time", t.system_cpu.p50,
                t.system_cpu.max);
    std::printf("    %-50s %9.3f %9.3f\n", "until grab-*.png and latest.png are on disk",
                t.disk.p50, t.disk.max);
}

void grab_table(int grabs) {
    // As at boot: the writer starts before the system's thread is raised, so it keeps the
    // ordinary priority while the system's thread runs at the real clock's.
    host::start_picture_writer();
    GrabTimes plain = time_grabs(grabs);
    int policy_before = SCHED_OTHER;
    sched_param param_before{}, param{};
    pthread_getschedparam(pthread_self(), &policy_before, &param_before);
    host::raise_realtime_priority();
    int policy = SCHED_OTHER;
    pthread_getschedparam(pthread_self(), &policy, &param);
    bool raised = policy == SCHED_RR;
    GrabTimes rt = raised ? time_grabs(grabs) : GrabTimes{};
    pthread_setschedparam(pthread_self(), policy_before, &param_before); // children start plain

    double half_ms = 1e3 * half_samples / rxrate, line_ms = 1e3 * line_samples / rxrate;
    std::printf("\nOne grab (%d grabs, each waited for), ms:                   p50       max\n",
                grabs);
    grab_rows("system's thread at the ordinary priority (the virtual clock's):", plain);
    if (raised)
        grab_rows("system's thread at the real clock's real-time priority (SCHED_RR 5):", rt);
    else
        std::printf("  (the host does not allow the real clock's real-time priority here)\n");
    std::printf(
        "  the card's capture half: %d samples at %d Hz = %.1f ms (a half is lost when more\n"
        "  than two end between the system's waits); one waterfall line at the defaults:\n"
        "  %d samples at %d Hz = %.1f ms\n",
        half_samples, rxrate, half_ms, line_samples, rxrate, line_ms);
    const GrabTimes &shown = raised ? rt : plain;
    std::printf(
        "  system's thread%s / capture half: p50 %.3f, max %.3f; / waterfall line: p50 %.4f\n",
        raised ? " (real-time)" : "", shown.system.p50 / half_ms, shown.system.max / half_ms,
        shown.system.p50 / line_ms);
    std::printf("  on disk / system's thread: %.0fx (the rest is on the writer's thread)\n",
                shown.system.p50 > 0 ? shown.disk.p50 / shown.system.p50 : 0);
}

// ---- the real program with grabs

struct Live {
    int status = -1;
    std::string how;
    double seconds = 0;
    std::string trace, err;
    std::vector<std::string> grabs;
};

std::vector<std::string> grabs_in(const std::string &d) {
    std::vector<std::string> names;
    if (DIR *dp = opendir(d.c_str())) {
        while (dirent *e = readdir(dp)) {
            std::string name = e->d_name;
            if (name.rfind("grab-", 0) == 0 && name.size() > 4 &&
                name.substr(name.size() - 4) == ".png")
                names.push_back(name);
        }
        closedir(dp);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The program headless on the real clock, receiving the built-in signal in the waterfall
// with the key script held; stopped by SIGTERM after `seconds`, or, when seconds is 0, a
// few seconds after its first grab has appeared (at most 150 s).
Live run_live(const std::string &d, bool grab, double seconds) {
    mkdir(d.c_str(), 0777);
    write_file(d + "/keys.txt", "line W1ABC\nline 2\nhold\n");
    std::vector<std::string> args = {
        MTHELL_BINARY,    "--display", "headless", "--clock",     "real",      "--keys", "keys.txt",
        "--rx",           "demo",      "--tx",     d + "/tx.wav", "--speaker", "none",   "--trace",
        d + "/trace.txt", "--png-dir", d};
    if (grab) args.insert(args.end(), {"--grab", "1"});
    steady::time_point start = steady::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(d.c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_RDWR);
        int err = open((d + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        unsetenv("DISPLAY");
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Live r;
    int status = 0;
    bool ended = false;
    steady::time_point stop_at =
        start + std::chrono::duration_cast<steady::duration>(
                    std::chrono::duration<double>(seconds > 0 ? seconds : 150));
    bool grab_seen = false;
    while (steady::now() < stop_at) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        if (seconds == 0 && !grab_seen && !grabs_in(d).empty()) {
            // Past the grab by a few seconds: halves lost after it are counted too.
            grab_seen = true;
            stop_at = steady::now() + std::chrono::seconds(3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    r.seconds = std::chrono::duration<double>(steady::now() - start).count();
    if (WIFEXITED(status)) {
        r.status = WEXITSTATUS(status);
        r.how = "exit status " + std::to_string(r.status) + (ended ? " (ended by itself)" : "");
    } else {
        r.how = "killed by signal " + std::to_string(WTERMSIG(status));
    }
    r.trace = read_file(d + "/trace.txt");
    r.err = read_file(d + "/stderr.txt");
    r.grabs = grabs_in(d);
    return r;
}

std::vector<std::string> trace_lines(const std::string &trace, const std::string &event) {
    std::vector<std::string> lines;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string seconds, name;
        if (words >> seconds >> name && name == event) lines.push_back(line);
    }
    return lines;
}

void live_table() {
    std::printf("\nThe program headless on the real clock, --rx demo in the waterfall, key script\n"
                "held, stopped by SIGTERM a few seconds after its first grab (--grab 1), beside\n"
                "the same run as long without --grab:\n");
    std::fflush(stdout);
    Live g = run_live(dir + "/live-grab", true, 0);
    Live ref = run_live(dir + "/live-nograb", false, g.seconds);
    std::printf("  %-22s %8s %12s %8s %10s   %s\n", "", "seconds", "lost halves", "grabs",
                "real-time", "end");
    for (const Live *r : {&g, &ref})
        std::printf("  %-22s %8.1f %12s %8zu %10s   %s\n",
                    r == &g ? "--grab 1" : "reference, no --grab", r->seconds,
                    trace_value(r->trace, "lost-halves").c_str(), r->grabs.size(),
                    trace_value(r->trace, "realtime-priority").c_str(), r->how.c_str());
    for (const std::string &line : trace_lines(g.trace, "png"))
        std::printf("  trace: %s\n", line.c_str());
    if (g.grabs.empty())
        std::printf("  no grab was written (no minute boundary passed in the waterfall)\n");
    std::string lost_g = trace_value(g.trace, "lost-halves"),
                lost_r = trace_value(ref.trace, "lost-halves");
    if (lost_g != "?" && lost_r != "?")
        std::printf("  halves lost with grabs minus without: %ld (goal: 0 or less)\n",
                    std::atol(lost_g.c_str()) - std::atol(lost_r.c_str()));
    for (const Live *r : {&g, &ref})
        if (!r->err.empty())
            std::printf("  stderr (%s): %s", r == &g ? "grab" : "reference", r->err.c_str());
}

} // namespace

int main(int argc, char **argv) {
    bool live =
        std::getenv("MTHELL_BENCH_LIVE") && std::strcmp(std::getenv("MTHELL_BENCH_LIVE"), "0") != 0;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--live") == 0)
            live = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    char pattern[] = "/tmp/picture-bench-XXXXXX";
    if (!mkdtemp(pattern) || chdir(pattern) != 0) return 1;
    dir = pattern;
    setup_machine();

    benchmark::Initialize(&argc, argv);
    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    picture_table(c);
    grab_table(50);
    if (live)
        live_table();
    else
        std::printf(
            "\nThe lost capture halves around a grab in a real run of the program (1-2 minutes)\n"
            "are measured with --live, or MTHELL_BENCH_LIVE=1.\n");
    std::fflush(stdout);
    if (chdir("/tmp") == 0) {
        std::error_code gone;
        std::filesystem::remove_all(dir, gone);
    }
    return 0;
}
