#include "platform/host/pictures/export.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/pictures/picture_writer.h"
#include "platform/host/pictures/png.h"
#include "platform/host/base/run_time.h"

namespace host {

namespace {

constexpr int unwritten_status = 4; // a PNG that could not be written

// The terminal's colour palette as the palette registers hold it (6-bit rgbRGB codes shown
// through the DAC's standard colours), and its greys (DAC registers 0-15 set to 4i+3).
// An export has no running terminal to look at, so it carries the two.
constexpr std::uint8_t colour_codes[16] = {0x00, 0x08, 0x01, 0x09, 0x19, 0x05, 0x0C, 0x04,
                                           0x24, 0x34, 0x26, 0x1A, 0x16, 0x3E, 0x37, 0x3F};

std::array<std::array<std::uint8_t, 3>, 16> palette_colours(bool grey) {
    machine::Vga vga;
    vga.set_graphics_mode();
    for (int i = 0; i < 16; ++i) {
        if (grey) {
            std::uint8_t level = std::uint8_t(4 * i + 3);
            vga.set_dac(i, level, level, level);
            vga.palette[i] = std::uint8_t(i);
        } else {
            vga.palette[i] = colour_codes[i];
        }
    }
    return shown_colours(vga);
}

enum class Exported { yes, unreadable, unwritten };

Exported cannot_read(const std::string &file, int why) {
    std::fprintf(stderr, "mthell: cannot read %s: %s\n", file.c_str(), std::strerror(why));
    return Exported::unreadable;
}

// One picture into `out`. Only a regular file is read: a FIFO would wait for a writer
// and a device would give bytes without end.
Exported export_one(const std::string &file, const std::string &out,
                    const std::array<std::array<std::uint8_t, 3>, 16> &colours) {
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return cannot_read(file, errno);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        int why = errno;
        ::close(fd);
        return cannot_read(file, why);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) return cannot_read(file, EISDIR);
        std::fprintf(stderr, "mthell: cannot read %s: it is not a regular file\n", file.c_str());
        return Exported::unreadable;
    }
    std::FILE *f = fdopen(fd, "rb");
    if (!f) {
        int why = errno;
        ::close(fd);
        return cannot_read(file, why);
    }
    IndexedPicture picture;
    picture.colours = colours;
    // Past the end of a short file the replay reads no byte and shows both pixels white.
    picture.packed.assign(IndexedPicture::bytes, 0xFF);
    std::size_t got = std::fread(picture.packed.data(), 1, picture.packed.size(), f);
    bool longer = got == picture.packed.size() && std::fgetc(f) != EOF;
    bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) return cannot_read(file, EIO);
    if (longer) {
        std::fprintf(stderr,
                     "mthell: %s is not a saved picture: longer than %zu bytes; not exported\n",
                     file.c_str(), IndexedPicture::bytes);
        return Exported::unreadable;
    }
    if (got < IndexedPicture::bytes)
        std::fprintf(stderr,
                     "mthell: warning: %s is short (%zu of %zu bytes); its missing pixels are "
                     "white, as the replay shows them\n",
                     file.c_str(), got, IndexedPicture::bytes);
    std::vector<PngText> texts{{"Title", "mthell picture " + file_stem(file)},
                               {"Creation Time", iso_utc(std::int64_t(st.st_mtime))},
                               {"Software", std::string("mthell ") + MTHELL_VERSION}};
    std::vector<std::uint8_t> png;
    std::string error;
    if (!encode_png(picture, texts, png, error) || !write_whole_file(out, png, error)) {
        std::fprintf(stderr, "mthell: cannot write %s: %s\n", out.c_str(), error.c_str());
        return Exported::unwritten;
    }
    return Exported::yes;
}

} // namespace

int export_pictures(const std::vector<std::string> &files, bool grey, const std::string &dir) {
    auto colours = palette_colours(grey);
    int status = 0;
    std::map<std::string, std::string> written; // PNG -> the picture it came from
    for (const std::string &file : files) {
        std::string out = dir + "/" + file_stem(file) + ".png";
        if (auto earlier = written.find(out); earlier != written.end()) {
            std::fprintf(stderr, "mthell: %s and %s would both be %s; %s is not exported\n",
                         earlier->second.c_str(), file.c_str(), out.c_str(), file.c_str());
            status = std::max(status, 1);
            continue;
        }
        switch (export_one(file, out, colours)) {
        case Exported::yes:
            written[out] = file;
            break;
        case Exported::unreadable:
            status = std::max(status, 1);
            break;
        case Exported::unwritten:
            status = unwritten_status;
            break;
        }
    }
    return status;
}

} // namespace host
