// The rig library's side of things: its own messages kept off standard error and collected
// as the reasons of a failure, and the list of the rig models it knows.
#pragma once

#include <cstdio>
#include <string>

namespace host::rig {

// Once, before the library is used: it then prints nothing of its own.
void quiet_library();

// While one lives, the first error the library reports on this thread goes to detail.
class LibraryReasons {
  public:
    explicit LibraryReasons(std::string &detail);
    ~LibraryReasons();
    LibraryReasons(const LibraryReasons &) = delete;
    LibraryReasons &operator=(const LibraryReasons &) = delete;

  private:
    std::string *previous_;
};

// One line: the library's text for code, and the detail it reported, if any
// ("IO error (failed to connect to 127.0.0.1:4532)").
std::string library_reason(int code, const std::string &detail);

// --list-rigs: each model the library knows, by number, maker and name; returns 0.
int list_rigs(std::FILE *out);

} // namespace host::rig
