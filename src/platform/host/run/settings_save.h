// A settings save the terminal could not make: besides the terminal's own message, said on
// standard error, traced as settings-failed, and the run ends with status 4, so that the
// operator's changes are never lost unsaid (a stop by signal saves with nobody watching).
#pragma once

namespace host {

void settings_not_saved(const char *name, int error); // error: the system's error number

} // namespace host
