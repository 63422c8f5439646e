#include "platform/host/base/line_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

bool LineFile::open(const std::string &path, Mode mode) {
    close();
    int flags = O_CREAT | O_CLOEXEC | (mode == Mode::append ? O_APPEND : O_TRUNC);
    // An appended file is read too, for its last byte; one that may only be written is
    // still appended to.
    fd_ = mode == Mode::append ? ::open(path.c_str(), O_RDWR | flags, 0666) : -1;
    if (fd_ < 0) fd_ = ::open(path.c_str(), O_WRONLY | flags, 0666);
    if (fd_ < 0) return false;
    own_fd_ = true;
    error_ = 0;
    needs_newline_ = false;
    struct stat st;
    regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    if (mode == Mode::append && regular_ && st.st_size > 0) {
        char last = '\n';
        if (pread(fd_, &last, 1, st.st_size - 1) == 1) needs_newline_ = last != '\n';
    }
    return true;
}

void LineFile::open_stdout() {
    close();
    fd_ = STDOUT_FILENO;
    own_fd_ = false;
    struct stat st;
    regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    error_ = 0;
    needs_newline_ = false;
}

bool LineFile::write_line(const std::string &line) {
    if (fd_ < 0) return false;
    std::string bytes;
    bytes.reserve(line.size() + 2);
    if (needs_newline_) bytes += '\n';
    bytes += line;
    bytes += '\n';
    // Where the line begins, to cut a part of it back: a regular file's end (this run
    // writes it at its end, and appends go there too). A pipe or a device is not cut.
    off_t start = regular_ ? lseek(fd_, 0, SEEK_END) : -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error_ = put < 0 ? errno : ENOSPC;
            break;
        }
        done += std::size_t(put);
    }
    if (done == bytes.size()) {
        needs_newline_ = false;
        return true;
    }
    if (done > 0 && start >= 0 && ftruncate(fd_, start) == 0) lseek(fd_, start, SEEK_SET);
    int error = error_;
    close();
    error_ = error;
    return false;
}

bool LineFile::close() {
    if (fd_ < 0) return true;
    bool closed = true;
    if (own_fd_) {
        errno = 0;
        closed = ::close(fd_) == 0;
    }
    fd_ = -1;
    own_fd_ = false;
    return closed;
}

} // namespace host
