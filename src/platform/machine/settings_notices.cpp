#include "platform/machine/settings_notices.h"

namespace machine {

namespace {
SettingsNotice notice = nullptr; // nobody is told
} // namespace

void install_settings_notice(SettingsNotice n) {
    notice = n;
}

void settings_not_saved(const char *name, int error) {
    if (notice) notice(name, error);
}

} // namespace machine
