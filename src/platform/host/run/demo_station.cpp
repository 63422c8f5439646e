#include "platform/host/run/demo_station.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/host/audio/demo_recording.h"

namespace host {

namespace {

namespace fs = std::filesystem;

constexpr const char *picture_name = "demo"; // the snapshot demo.png

std::string headless_script() {
    char wait[32];
    std::snprintf(wait, sizeof wait, "wait %g\n", demo_headless_seconds);
    std::string script = "line 2\n" // the waterfall
                         "wait graphics\n";
    script += wait;        // the signal paints the band
    script += "key F10\n"; // FS0.PIX, as the operator keeps a picture
    script += std::string("snap ") + picture_name + "\n"; // demo.png: the screen as shown
    script += "key Esc\n"
              "wait text\n"
              "line 7\n";
    return script;
}

bool absolute_path(std::string &path) {
    if (path.empty() || path == "-" || path == "none" || path == "device" ||
        path.rfind("device:", 0) == 0)
        return true;
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    if (ec) return false;
    path = full.string();
    return true;
}

// The saved pictures (FS0.PIX to FS9.PIX) and every PNG an earlier demo left in its
// directory: the pictures' PNGs, demo.png, the grabs. A link is removed itself, never what it
// points to; a directory is left alone.
void remove_earlier_pictures(const fs::path &dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        bool picture = name.size() == 7 && name.rfind("FS", 0) == 0 && name[2] >= '0' &&
                       name[2] <= '9' && name.compare(3, 4, ".PIX") == 0;
        bool png = name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
        if (!picture && !png) continue;
        std::error_code kind;
        fs::file_status st = it->symlink_status(kind);
        if (kind || fs::is_directory(st)) continue;
        std::error_code gone;
        fs::remove(it->path(), gone);
    }
}

bool write_atomically(const fs::path &path, const std::string &text) {
    fs::path temporary = path;
    temporary += ".NEW";
    std::error_code stale;
    fs::remove(temporary, stale); // a link left in its place is not written through
    {
        std::ofstream out(temporary, std::ios::binary);
        out << text;
        out.close();
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    return !ec;
}

} // namespace

std::string demo_station_settings() {
    // Fields in the file's order: decim, window (Hanning), law (logarithmic), palette,
    // FFT length, log slope, log background, linear slope, linear background, lowest bin,
    // call sign, overlap (half the samples new), scan direction. From the built-in values
    // these are the keys W, L, A, F2 twice and F5 seven times.
    return std::string("1\n2\n1\n0\n512\n3.800000\n2.500000\n0.000100\n0.000000\n1\n") +
           demo_callsign + "\n2\n0\n";
}

bool enter_demo_station(Options &options, std::string &script, std::string &error) {
    if (!absolute_path(options.trace) || !absolute_path(options.tx) ||
        !absolute_path(options.transcript) || !absolute_path(options.json)) {
        error = "cannot tell where the current directory is";
        return false;
    }
    fs::path dir = demo_directory;
    std::error_code ec;
    fs::create_directory(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        error = std::string("cannot make the demo's directory ") + demo_directory + ": " +
                (ec ? ec.message() : "a file of that name is in the way");
        return false;
    }
    // What is cleared is cleared there and nowhere else.
    if (fs::is_symlink(dir, ec)) {
        error = std::string("cannot use the demo's directory ") + demo_directory +
                ": it is a symbolic link (the demo clears its earlier pictures in it)";
        return false;
    }
    remove_earlier_pictures(dir);
    if (!write_atomically(dir / "DEFAULT.TXT", demo_station_settings())) {
        error =
            std::string("cannot write ") + demo_directory + "/DEFAULT.TXT: " + std::strerror(errno);
        return false;
    }
    if (chdir(demo_directory) != 0) {
        error = std::string("cannot enter ") + demo_directory + ": " + std::strerror(errno);
        return false;
    }
    options.rx = "demo";
    script = options.display == "headless" ? headless_script() : "line 2\n";
    return true;
}

void report_demo_picture(int status, std::FILE *out) {
    if (status != 0) return;
    std::string png = std::string(picture_name) + ".png";
    if (access(png.c_str(), F_OK) != 0) return;
    std::fprintf(out, "mthell: the demo's waterfall after %g s is in %s/%s\n",
                 demo_headless_seconds, demo_directory, png.c_str());
    std::fflush(out);
}

} // namespace host
