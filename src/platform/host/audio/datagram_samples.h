// The samples of UDP datagrams on their way to the reader: each datagram cut to whole frames
// (an odd byte or a partial frame at its end is dropped), decoded from signed 16-bit
// little-endian and its channels mixed to mono; what one read does not take waits for the
// next. Kept apart from the socket so that the decoding can be tried on any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

class DatagramSamples {
  public:
    explicit DatagramSamples(int channels) : channels_(channels) {}

    // A datagram's samples in place of what is left; false, and nothing changed, when it
    // holds no whole frame.
    bool put(const unsigned char *datagram, std::size_t bytes);
    bool empty() const { return at_ == mono_.size(); }
    // Up to max of the samples not yet taken, in order.
    std::size_t take(std::int16_t *out, std::size_t max);

  private:
    int channels_;
    std::vector<std::int16_t> mono_;
    std::size_t at_ = 0;
};

} // namespace host
