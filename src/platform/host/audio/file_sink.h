// The card's playback into a sound file, or as raw samples on standard output: 16-bit mono
// at the rate of the card's first transfer, exactly the samples the card played (as exactly
// as the format keeps them), transfer after transfer; a later transfer at another rate is
// converted to the first one's. --record writes its file through the same sink.
//
// The format follows the file name's extension, in any case: .wav (16-bit PCM) and .flac
// (16-bit) keep every sample; .ogg is Ogg Vorbis at its highest quality, close to the
// samples but not identical. A WAV file's header follows every write, so it is whole at
// any moment; a FLAC file can be read up to its last full block while it grows; an Ogg
// file is whole once finished. finish() completes each of them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/host/audio/audio.h"

namespace host {

struct FileOutput {
    FileOutput(std::string path_ = "") : path(std::move(path_)) {} // a --tx file by its name

    std::string path;
    std::string option = "--tx"; // the option that named the file, for its messages
    int rate = 11025;            // the file's rate until the first transfer starts
    // The text of the file's date field, asked when the first transfer starts (none when
    // empty or not given).
    std::function<std::string()> date;
    // The text of the file's comment field, asked with the date.
    std::function<std::string()> comment;
    // What else the option takes, said when the extension is refused ("" for nothing).
    std::string other_choices = "(or - for raw samples on standard output)";
};

// The one-line refusal of a file whose extension names no format mthell writes, or "": said
// when the options are checked, before any device or file is opened.
std::string refused_format(const FileOutput &output);

// nullptr with a one-line reason in error when the extension is not one mthell writes
// (nothing is created then) or the file cannot be written. A write that fails later warns
// once on standard error, is cut back to where it began, and the rest is not written, so
// the file stays whole; the run then ends with status 4.
std::unique_ptr<PlaybackSink> open_file_playback(const FileOutput &output, std::string &error);

// --tx -: raw signed 16-bit little-endian mono samples on standard output. A reader that
// goes away ends the output with one warning, and the run goes on (SIGPIPE is ignored
// from here on). nullptr with a one-line reason when standard output is closed or a
// terminal.
std::unique_ptr<PlaybackSink> open_stdout_playback(std::string &error);

} // namespace host
