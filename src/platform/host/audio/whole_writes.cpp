#include "platform/host/audio/whole_writes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

bool WholeWrites::open(const std::string &path) {
    close();
    error_ = 0;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

void WholeWrites::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

sf_count_t WholeWrites::length(void *self) {
    struct stat st;
    return fstat(static_cast<WholeWrites *>(self)->fd_, &st) == 0 ? sf_count_t(st.st_size) : -1;
}

sf_count_t WholeWrites::seek(sf_count_t offset, int whence, void *self) {
    return sf_count_t(lseek(static_cast<WholeWrites *>(self)->fd_, off_t(offset), whence));
}

sf_count_t WholeWrites::tell(void *self) {
    return sf_count_t(lseek(static_cast<WholeWrites *>(self)->fd_, 0, SEEK_CUR));
}

sf_count_t WholeWrites::read(void *to, sf_count_t n, void *self) {
    int fd = static_cast<WholeWrites *>(self)->fd_;
    sf_count_t done = 0;
    while (done < n) {
        ssize_t got = ::read(fd, static_cast<char *>(to) + done, std::size_t(n - done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    return done;
}

sf_count_t WholeWrites::write(const void *from, sf_count_t n, void *self) {
    auto *w = static_cast<WholeWrites *>(self);
    if (w->error_) return 0; // the file ends where the first failure left it
    off_t start = lseek(w->fd_, 0, SEEK_CUR);
    sf_count_t done = 0;
    while (done < n) {
        ssize_t put = ::write(w->fd_, static_cast<const char *>(from) + done, std::size_t(n - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            w->error_ = put < 0 ? errno : ENOSPC;
            break;
        }
        done += put;
    }
    if (done == n) return n;
    // Cut back to where the write began; a device or pipe cannot be cut, and is left so.
    struct stat st;
    if (start >= 0 && fstat(w->fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > start &&
        ftruncate(w->fd_, start) == 0)
        lseek(w->fd_, start, SEEK_SET);
    return 0;
}

void WholeWrites::mend_flac_header() {
    if (fd_ < 0) return;
    // "fLaC", the first metadata block's 4-byte header, then STREAMINFO: the total of
    // samples is the low 36 bits of its bytes 10 to 17, the MD5 checksum bytes 18 to 33.
    // Zero in either means unknown.
    constexpr off_t info = 8, total_at = info + 13, md5_at = info + 18;
    unsigned char head[info + 34];
    if (pread(fd_, head, sizeof head, 0) != ssize_t(sizeof head) ||
        std::memcmp(head, "fLaC", 4) != 0 || (head[4] & 0x7F) != 0)
        return;
    head[total_at] &= 0xF0;
    std::memset(head + total_at + 1, 0, 4);
    std::memset(head + md5_at, 0, 16);
    if (pwrite(fd_, head, sizeof head, 0) != ssize_t(sizeof head)) { /* left as it was */ }
}

} // namespace host
