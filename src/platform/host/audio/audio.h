// What the sound card's converters are connected to: a capture source and a playback
// sink, both at the card's programmed rate. Backends: sound files, streams (pipes, UDP),
// host audio devices, the demo, or nothing (silence in, output dropped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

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

// Silence in, and output dropped: where no device is used (the virtual clock) or one could
// not be opened.
std::unique_ptr<CaptureSource> silent_capture();
std::unique_ptr<PlaybackSink> dropped_playback();

} // namespace host
