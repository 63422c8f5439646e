// Mono 16-bit samples from an open libsndfile handle, whatever the file's channels and
// sample format (floating-point data beyond full scale is clipped, not wrapped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sndfile.h>
#include <vector>

namespace host {

class SndfileReader {
  public:
    SndfileReader(SNDFILE *file, const SF_INFO &info); // takes the handle
    ~SndfileReader();
    SndfileReader(const SndfileReader &) = delete;
    SndfileReader &operator=(const SndfileReader &) = delete;

    int rate() const { return info_.samplerate; }
    std::size_t read(std::int16_t *out, std::size_t max); // 0 at the end

  private:
    SNDFILE *file_;
    SF_INFO info_;
    bool sixteen_bits_; // stored as 16-bit integers
    std::vector<float> frames_;
    std::vector<std::int16_t> shorts_;
};

} // namespace host
