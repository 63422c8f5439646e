// What the sound card's converters are connected to: a capture source and a playback
// sink, both at the card's programmed rate. The host provides them (sound files, streams,
// devices, the demo, or nothing); the card sees only these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine {

class CaptureSource {
  public:
    virtual ~CaptureSource() = default;
    virtual void start(int rate_hz) = 0; // a capture transfer begins at this rate
    virtual void stop() = 0;
    // Exactly n samples; silence where there is nothing to give.
    virtual void read(std::int16_t *out, std::size_t n) = 0;
    virtual bool ended() const = 0; // a file source that is used up
};

class PlaybackSink {
  public:
    virtual ~PlaybackSink() = default;
    virtual void start(int rate_hz) = 0;
    virtual void stop() = 0;
    virtual void write(const std::int16_t *samples, std::size_t n) = 0;
    virtual void finish() = 0; // at exit: complete the file or drain the device
};

} // namespace machine
