// A settings save that failed, told to the host (it says so and the run's status shows it,
// besides the terminal's own message). Nobody is told before the host installs its notice.
#pragma once

namespace machine {

using SettingsNotice = void (*)(const char *name, int error); // error: the system's error number

void install_settings_notice(SettingsNotice notice);
void settings_not_saved(const char *name, int error);

} // namespace machine
