// What becomes of a picture the system saves: the host is told it was written (it makes a
// PNG beside it) or could not be (it says so and the run's status shows it). Nobody is told
// before the host installs its notices.
#pragma once

namespace machine {

struct PictureNotices {
    void (*saved)(const char *name);
    void (*not_saved)(const char *name, int error); // error: the system's error number
};

void install_picture_notices(const PictureNotices &notices);

void picture_saved(const char *name);
void picture_not_saved(const char *name, int error);

} // namespace machine
