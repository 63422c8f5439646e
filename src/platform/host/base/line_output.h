// A file of text lines that an option names (--transcript, --json): a LineFile that says its
// own faults in the program's words, once, and makes the run end with status 4. A write that
// fails (a full disk, a reader of standard output gone) leaves the file with its last whole
// line, and the rest is not written; the run goes on without it.
#pragma once

#include <string>

#include "platform/host/base/line_file.h"

namespace host {

class LineOutput {
  public:
    // option: "--json"; path: a file, appended to, or "-" for standard output. False, with
    // "cannot write --json PATH: WHY" in error, when the file cannot be opened.
    bool open(const std::string &option, const std::string &path, std::string &error);
    bool is_open() const { return file_.is_open(); }
    void write(const std::string &line); // without its newline
    void close();                        // at exit

  private:
    LineFile file_;
    std::string option_, path_;
};

} // namespace host
