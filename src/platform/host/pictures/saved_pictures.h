// A PNG beside every picture the terminal saves: FSn.PIX written and closed gives
// FSn-YYYYMMDDTHHMMSSZ.png (UTC on the run's clock) in the picture directory, with the
// same pixels in the colours the screen showed them in.
#pragma once

#include <string>

namespace host {

// The directory for the station's PNGs (saved pictures and grabs); set once at boot.
void set_picture_dir(const std::string &dir);
const std::string &picture_dir();

// The system saved the graphics screen in the picture file `name`. Called on the system's
// thread right after the file is closed, while the screen still shows what it holds.
void picture_saved(const char *name);
// The system could not write it (error: the system's error number): said on standard
// error and traced as picture-failed; the run ends with status 4.
void picture_not_saved(const char *name, int error);

} // namespace host
