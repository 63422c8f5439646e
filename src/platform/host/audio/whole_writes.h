// The bytes of a sound file that libsndfile writes, through its virtual I/O, so that a
// full disk cannot leave half a write behind: every write goes out whole or is cut back
// to where it began, and the first failure's reason is kept. What the file holds then
// ends where one of libsndfile's writes ended (a whole block of samples, a whole FLAC
// frame), and its header can be made to claim no more than that.
#pragma once

#include <sndfile.h>
#include <string>

namespace host {

class WholeWrites {
  public:
    WholeWrites() = default;
    WholeWrites(const WholeWrites &) = delete;
    WholeWrites &operator=(const WholeWrites &) = delete;
    ~WholeWrites() { close(); }

    // Creates the file or empties it; false with errno set when it cannot be opened.
    bool open(const std::string &path);
    void close();

    SF_VIRTUAL_IO *io() { return &io_; }
    void *user() { return this; }

    // The system's error number of the first write that failed, or 0.
    int error() const { return error_; }
    // A write that would take the file past bytes fails whole, as a full disk's would.
    void set_size_limit(sf_count_t bytes) { limit_ = bytes; }
    bool over_limit() const { return over_limit_; } // that is why the writes failed

    // After a failed write, once libsndfile has closed the file: a FLAC file's stream
    // header is told that its length and checksum are unknown, so that it claims no
    // samples the file lacks. (A WAV header already matches: libsndfile sizes its data
    // from the file's length.)
    void mend_flac_header();

  private:
    static sf_count_t length(void *self);
    static sf_count_t seek(sf_count_t offset, int whence, void *self);
    static sf_count_t read(void *to, sf_count_t n, void *self);
    static sf_count_t write(const void *from, sf_count_t n, void *self);
    static sf_count_t tell(void *self);
    sf_count_t write_unplaced(const void *from, sf_count_t n);

    int fd_ = -1;
    int error_ = 0;
    // A regular file is read and written at positions kept here, its length too (it was
    // emptied at the start and only this writes it): no system call but the transfer.
    bool placed_ = false;
    sf_count_t at_ = 0, size_ = 0;
    sf_count_t limit_ = -1; // none
    bool over_limit_ = false;
    SF_VIRTUAL_IO io_{length, seek, read, write, tell};
};

} // namespace host
