// The station's PNG pictures are encoded and written on a thread of their own, so that a
// saved picture or a grab costs the system's thread only the copy of the screen. Pictures
// are written in the order they were handed over; every exit path finishes them first.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/host/pictures/png.h"

namespace host {

struct PictureJob {
    IndexedPicture picture;
    std::vector<PngText> texts;
    std::string path;
    std::string latest_path; // when not empty, replaced by the same picture too
    std::function<void()> written; // when set, called on the writer's thread once it is written
};

// Starts the writer (once) and registers its drain with the exit hooks; at boot, so that
// it keeps the ordinary priority when the system's thread is raised.
void start_picture_writer();
void write_picture(PictureJob job); // queued for the writer started above
// Waits until every picture handed over is written.
void finish_pictures();

// Whether a file can be made in dir (one is made and removed); false with why.
bool can_write_in(const std::string &dir, std::string &error);

// A file's name without its directory and its extension: pics/FS3.PIX -> FS3.
std::string file_stem(const std::string &path);

// A whole file, as the terminal's own are saved (platform/files.h): written beside the
// target under a temporary name and renamed over it, so that a reader (a web server, an
// uploader) never sees a part of it; never written in place. False, with why, when it
// cannot be written completely; the temporary file is removed then, and a file that was
// there before stays as it was.
bool write_whole_file(const std::string &path, const std::vector<std::uint8_t> &bytes,
                      std::string &error);

} // namespace host
