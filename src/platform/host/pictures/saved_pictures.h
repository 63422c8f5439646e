// A PNG beside every picture the terminal saves: FSn.PIX written and closed gives
// FSn-YYYYMMDDTHHMMSSZ.png (UTC on the run's clock) in the picture directory, with the
// same pixels in the colours the screen showed them in.
#pragma once

#include <cstdint>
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

// What the window's title says of the last picture the system saved, for this long on the
// run's clock after it: "saved FS0.PIX", or the failure as standard error said it ("cannot
// write the picture FS0.PIX: No space left on device"); "" before any and after that.
constexpr std::int64_t picture_notice_ns = 3'000'000'000;
std::string picture_notice(std::int64_t now_ns);

} // namespace host
