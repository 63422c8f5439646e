// mthell --export FILE.PIX...: each saved picture as NAME.png in the picture directory, in
// the terminal's colour palette or its grey one, as the replay would show it.
#pragma once

#include <string>
#include <vector>

namespace host {

// Returns the exit status: 0 when every picture was written; 4 when a PNG could not be
// written; else 1 when a picture could not be read (a FIFO or a device is not read) or was
// longer than a picture. Each is said in one line on stderr; the others are still written.
// A short picture is written as the replay shows it, its missing pixels white, with a
// warning.
int export_pictures(const std::vector<std::string> &files, bool grey, const std::string &dir);

} // namespace host
