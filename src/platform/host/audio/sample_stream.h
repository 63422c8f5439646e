// Where the card's capture input comes from before it is brought to the card's rate: mono
// 16-bit samples at the input's own rate, from a sound file, a pipe (standard input or a
// named pipe, raw or with a header) or UDP datagrams.
//
// A live input (a pipe, a named pipe, UDP) blocks while nothing has come; stop() wakes a
// read that waits, from any thread, and so does a stop signal once wake_on_stop() is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

class SampleStream {
  public:
    enum class Status {
        data,  // samples were read
        idle,  // nothing came within the time given (no writer or sender yet, or a pause)
        ended, // the input is used up (or stopped); nothing more will come
    };
    struct Chunk {
        Status status = Status::ended;
        std::size_t samples = 0;
        int rate = 0; // of these samples; a named pipe's next writer may bring another
    };

    virtual ~SampleStream() = default;

    // Up to max samples. timeout_ms < 0 waits as long as it takes. A file or a stream with a
    // header may wait for a whole chunk, a raw stream gives what has come.
    virtual Chunk read(std::int16_t *out, std::size_t max, int timeout_ms) = 0;
    virtual void stop() {}
    // Its reads hold up the system's thread (the virtual clock): from then on a stop asked
    // from outside (run/stop_wake.h) ends their waits as if nothing had come.
    virtual void wake_on_stop() {}
    virtual bool live() const = 0; // comes at its sender's pace, not as fast as it is read
    // For messages: the file, "standard input", "udp:...".
    virtual const std::string &name() const = 0;
};

// How --rx-rate describes raw samples; rate 0 when the input carries a header.
struct RawFormat {
    int rate = 0;
    int channels = 1;
};

// "RATE" or "RATE:CHANNELS". False with a one-line reason in error.
bool parse_raw_format(const std::string &text, RawFormat &format, std::string &error);

// A sound file libsndfile reads (any format, rate and channel count; channels mixed).
std::unique_ptr<SampleStream> open_sound_file(const std::string &path, std::string &error);

// Standard input, a named pipe or a raw file: raw samples when format.rate is set, else a
// sound stream with a header (WAV, AU, FLAC, OGG...), read without seeking. A named pipe
// is opened without waiting for its writer; with reopen, a writer that leaves is followed
// by the next one, else its leaving ends the input.
std::unique_ptr<SampleStream> open_pipe(const std::string &path, const RawFormat &format,
                                        bool reopen, std::string &error);

// "udp", "udp:PORT" or "udp:ADDRESS:PORT" (default 127.0.0.1:7355): datagrams of raw
// samples, 48000 Hz mono unless format says otherwise.
std::unique_ptr<SampleStream> open_udp(const std::string &spec, const RawFormat &format,
                                       std::string &error);

} // namespace host
