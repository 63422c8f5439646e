#include "platform/host/audio/whole_writes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

bool WholeWrites::open(const std::string &path) {
    close();
    error_ = 0;
    over_limit_ = false;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    struct stat st;
    placed_ = fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    at_ = 0;
    size_ = placed_ ? sf_count_t(st.st_size) : 0;
    return fd_ >= 0;
}

void WholeWrites::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

sf_count_t WholeWrites::length(void *self) {
    auto *w = static_cast<WholeWrites *>(self);
    if (w->placed_) return w->size_;
    struct stat st;
    return fstat(w->fd_, &st) == 0 ? sf_count_t(st.st_size) : -1;
}

sf_count_t WholeWrites::seek(sf_count_t offset, int whence, void *self) {
    auto *w = static_cast<WholeWrites *>(self);
    if (!w->placed_) return sf_count_t(lseek(w->fd_, off_t(offset), whence));
    sf_count_t to = whence == SEEK_SET   ? offset
                    : whence == SEEK_CUR ? w->at_ + offset
                    : whence == SEEK_END ? w->size_ + offset
                                         : -1;
    if (to < 0) return -1;
    w->at_ = to;
    return to;
}

sf_count_t WholeWrites::tell(void *self) {
    auto *w = static_cast<WholeWrites *>(self);
    if (w->placed_) return w->at_;
    return sf_count_t(lseek(w->fd_, 0, SEEK_CUR));
}

sf_count_t WholeWrites::read(void *to, sf_count_t n, void *self) {
    auto *w = static_cast<WholeWrites *>(self);
    sf_count_t done = 0;
    while (done < n) {
        char *into = static_cast<char *>(to) + done;
        ssize_t got = w->placed_ ? ::pread(w->fd_, into, std::size_t(n - done), off_t(w->at_))
                                 : ::read(w->fd_, into, std::size_t(n - done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
        if (w->placed_) w->at_ += got;
    }
    return done;
}

sf_count_t WholeWrites::write(const void *from, sf_count_t n, void *self) {
    auto *w = static_cast<WholeWrites *>(self);
    if (w->error_) return 0; // the file ends where the first failure left it
    const sf_count_t start = w->placed_ ? w->at_ : sf_count_t(lseek(w->fd_, 0, SEEK_CUR));
    if (w->limit_ >= 0 && start + n > w->limit_) {
        w->error_ = EFBIG;
        w->over_limit_ = true;
        return 0;
    }
    if (!w->placed_) return w->write_unplaced(from, n);
    sf_count_t done = 0;
    while (done < n) {
        ssize_t put = ::pwrite(w->fd_, static_cast<const char *>(from) + done,
                               std::size_t(n - done), off_t(start + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            w->error_ = put < 0 ? errno : ENOSPC;
            break;
        }
        done += put;
    }
    w->size_ = std::max(w->size_, start + done);
    w->at_ = start + done;
    if (done == n) return n;
    // Cut back to where the write began.
    if (w->size_ > start && ftruncate(w->fd_, off_t(start)) == 0) {
        w->size_ = start;
        w->at_ = start;
    }
    return 0;
}

// Not a regular file (a device, say): the descriptor's own position, and no size to trust.
sf_count_t WholeWrites::write_unplaced(const void *from, sf_count_t n) {
    off_t start = lseek(fd_, 0, SEEK_CUR);
    sf_count_t done = 0;
    while (done < n) {
        ssize_t put = ::write(fd_, static_cast<const char *>(from) + done, std::size_t(n - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error_ = put < 0 ? errno : ENOSPC;
            break;
        }
        done += put;
    }
    if (done == n) return n;
    // Cut back to where the write began; a device or pipe cannot be cut, and is left so.
    struct stat st;
    if (start >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > start &&
        ftruncate(fd_, start) == 0)
        lseek(fd_, start, SEEK_SET);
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
    if (pwrite(fd_, head, sizeof head, 0) != ssize_t(sizeof head)) { /* left as it was */
    }
}

} // namespace host
