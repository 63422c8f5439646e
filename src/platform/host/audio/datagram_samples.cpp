/*
 * Turns one datagram at a time into mono samples and hands them out in pieces, with at_ marking
 * the next one.
 */
#include "platform/host/audio/datagram_samples.h"

#include <algorithm>

#include "platform/host/audio/samples.h"

namespace host {

bool DatagramSamples::put(const unsigned char *datagram, std::size_t bytes) {
    std::size_t frame = 2 * std::size_t(channels_);
    std::size_t frames = bytes / frame;
    if (frames == 0) return false;
    mono_.resize(frames * std::size_t(channels_));
    decode_s16le(datagram, mono_.size(), mono_.data());
    // Mixes in place: ten bytes of stereo make two frames, four decoded samples and then two mono
    // ones.
    mix_to_mono(mono_.data(), frames, channels_, mono_.data());
    mono_.resize(frames);
    at_ = 0;
    return true;
}

std::size_t DatagramSamples::take(std::int16_t *out, std::size_t max) {
    std::size_t n = std::min(max, mono_.size() - at_);
    std::copy_n(mono_.begin() + long(at_), n, out);
    at_ += n;
    return n;
}

} // namespace host
