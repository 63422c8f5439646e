// The run's files against one another, before any of them is opened: an output (--tx,
// --record, --trace, --transcript, --json) that is one of the run's inputs (--rx, --keys, standard
// input when either reads it), another output, or one of the terminal's own files
// (DEFAULT.TXT, DEFAULT.NEW, FS0.PIX ... FS9.PIX) would overwrite it or interleave with it.
//
// Two names are one file when both exist and are the same inode (hard links, symbolic links
// and other spellings of a path included), or when neither exists yet and both lead to the
// same absolute path, through links. Standard input and output count as the files they are.
// A device (/dev/null, a terminal) is never a conflict: writing it twice loses nothing.
#pragma once

#include <string>

#include "platform/host/run/options.h"

namespace host {

// An output of the run writes standard output (--tx -, --transcript -, --json -), so the
// console's copy and the demo's last word go elsewhere.
bool stdout_taken(const Options &options);

// Why the files clash, in one line, or empty. station_dir holds the terminal's own files.
std::string conflicting_files(const Options &options, const std::string &station_dir);

} // namespace host
