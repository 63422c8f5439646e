// A file of text lines that a reader may follow as it grows (the trace, the transcript):
// every line goes out whole at once, in one write, or not at all. A write that fails (a
// full disk, a reader gone) is cut back to where the line began, so the file ends with the
// last whole line, and nothing more is written to it. A file appended to that does not end
// with a newline (a line cut short by an earlier run) gets one before the first new line,
// so that no line is glued onto the fragment.
#pragma once

#include <string>

namespace host {

class LineFile {
  public:
    enum class Mode { replace, append };

    LineFile() = default;
    LineFile(const LineFile &) = delete;
    LineFile &operator=(const LineFile &) = delete;
    ~LineFile() { close(); }

    // Creates or opens the file; false with errno set when it cannot be opened.
    bool open(const std::string &path, Mode mode);
    // Standard output (not closed by close()). A reader that goes away makes the write
    // fail with EPIPE (the run ignores SIGPIPE).
    void open_stdout();

    bool is_open() const { return fd_ >= 0; }
    // One line, its newline added; false with the system's error number in error() when
    // it could not be written whole. The file is closed then.
    bool write_line(const std::string &line);
    // False with errno set when the file could not be completed.
    bool close();

    int error() const { return error_; }

  private:
    int fd_ = -1;
    bool own_fd_ = false;
    bool regular_ = false;
    bool needs_newline_ = false; // appended to a file whose last line is not whole
    int error_ = 0;
};

} // namespace host
