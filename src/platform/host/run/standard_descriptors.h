// The standard descriptors as the run was started with them. One that was closed is held
// by /dev/null opened the other way (reading standard output, writing standard input), so
// it fails as a closed descriptor does, and no file the run opens later takes its number
// to be read or written as standard input, output or error.
#pragma once

namespace host {

struct StandardDescriptors {
    bool closed[3] = {false, false, false};
};

// Call first, before anything is opened: the program does it before the constructors of
// the libraries it loads (some open a descriptor of their own there), and boot again, which
// then gives what the first call found.
StandardDescriptors hold_standard_descriptors();

} // namespace host
