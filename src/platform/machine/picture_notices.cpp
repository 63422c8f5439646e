#include "platform/machine/picture_notices.h"

namespace machine {

namespace {
PictureNotices notices{}; // all null: nobody is told
} // namespace

void install_picture_notices(const PictureNotices &n) {
    notices = n;
}

void picture_saved(const char *name) {
    if (notices.saved) notices.saved(name);
}

void picture_not_saved(const char *name, int error) {
    if (notices.not_saved) notices.not_saved(name, error);
}

} // namespace machine
