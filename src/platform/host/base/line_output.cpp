/*
 * Appends lines to a named file or standard output and turns a failure into one message on
 * standard error plus a call to output_incomplete(), which changes a final status of 0.
 */
#include "platform/host/base/line_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/base/exit.h"

namespace host {

bool LineOutput::open(const std::string &option, const std::string &path, std::string &error) {
    option_ = option;
    path_ = path;
    if (path == "-") {
        file_.open_stdout();
        return true;
    }
    if (file_.open(path, LineFile::Mode::append)) return true;
    error = "cannot write " + option + " " + path + ": " + std::strerror(errno);
    return false;
}

void LineOutput::write(const std::string &line) {
    // A failed write_line closes the file, so later calls return here and the message appears
    // once.
    if (!file_.is_open() || file_.write_line(line)) return;
    int error = file_.error();
    if (path_ == "-" && error == EPIPE)
        std::fprintf(stderr, "mthell: %s -: standard output was closed; the rest is not written\n",
                     option_.c_str());
    else
        std::fprintf(stderr, "mthell: %s %s: cannot write it: %s; the rest is not written\n",
                     option_.c_str(), path_.c_str(), std::strerror(error));
    output_incomplete();
}

void LineOutput::close() {
    if (!file_.is_open()) return;
    if (!file_.close()) {
        // LineFile::close clears errno before closing; EIO stands in if no reason was set.
        std::fprintf(stderr, "mthell: %s %s: cannot complete it: %s\n", option_.c_str(),
                     path_.c_str(), std::strerror(errno ? errno : EIO));
        output_incomplete();
    }
}

} // namespace host
