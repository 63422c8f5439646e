// Instructions per waterfall line, for the whole program: the difference between a run of
// two minutes and a run of one minute of 5000 Hz audio (headless, virtual clock, 512-point
// blocks without overlap, so 585.9 lines a minute) divided by the lines of that minute, so
// start-up and exit cancel out. Beside it the same for sox drawing one spectrogram column
// of the same audio at the same resolution. The instructions are counted by valgrind's
// callgrind (exact, and available where the processor's counters are not, as in most
// virtual machines); with `perf` the same difference could be taken from `perf stat`.
//   build/bench/line_instructions_bench
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sndfile.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_files.h"
#include "bench_recording.h"

namespace {

constexpr int rxrate = 5000;
constexpr double line_seconds = 512.0 / rxrate;

// The instructions callgrind counted for command, or -1.
double instructions(const std::string &dir, const std::string &command) {
    std::string out = dir + "/callgrind.out";
    std::string run = "cd " + dir + " && valgrind --tool=callgrind --callgrind-out-file=" + out +
                      " " + command + " >/dev/null 2>&1";
    if (std::system(run.c_str()) != 0) return -1;
    std::string text = read_file(out);
    std::size_t at = text.find("\nsummary: ");
    unlink(out.c_str());
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + 10);
}

} // namespace

int main() {
    if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "line_instructions_bench needs valgrind (apt-get install valgrind)\n");
        return 1;
    }
    char dir[] = "/tmp/line-instructions-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string d = dir;
    if (!make_recording(d + "/one.wav", 60, rxrate, 1) ||
        !make_recording(d + "/two.wav", 120, rxrate, 1))
        return 1;
    write_file(d + "/DEFAULT.TXT",
               "1\n1\n1\n0\n512\n2.800000\n6.000000\n0.000100\n0.000000\n1\nG4XYZ\n1\n0\n");
    write_file(d + "/keys.txt", "line 2\nwait rx-end\nkey Esc\nline 7\n");
    auto ours = [&](const char *wav) {
        return instructions(d, std::string(MTHELL_BINARY) +
                                   " --display headless --clock virtual --keys keys.txt --rx " +
                                   wav);
    };
    auto sox = [&](const char *wav, int columns) {
        return instructions(d, "sox " + std::string(wav) + " -n spectrogram -x " +
                                   std::to_string(columns) + " -y 257 -o sox.png");
    };
    double lines = 60 / line_seconds;
    double o1 = ours("one.wav"), o2 = ours("two.wav");
    double s1 = sox("one.wav", int(std::lround(lines))),
           s2 = sox("two.wav", int(std::lround(2 * lines)));
    std::printf("Instructions per waterfall line (512 samples, one minute's difference):\n");
    std::printf("%-44s %14s\n", "", "instructions");
    if (o1 > 0 && o2 > 0)
        std::printf("%-44s %14.0f\n", "mthell headless, virtual clock", (o2 - o1) / lines);
    if (s1 > 0 && s2 > 0)
        std::printf("%-44s %14.0f\n", "sox spectrogram column (-y 257)", (s2 - s1) / lines);
    if (o1 > 0 && o2 > 0 && s1 > 0 && s2 > 0)
        std::printf("mthell / sox: %.2f\n", (o2 - o1) / (s2 - s1));
    {
        std::error_code gone;
        std::filesystem::remove_all(d, gone);
    }
    return 0;
}
