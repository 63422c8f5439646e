#include "platform/host/audio/recording.h"

namespace host {

std::unique_ptr<CaptureSource> record_capture(std::unique_ptr<CaptureSource> source,
                                              const std::string &, std::string &) {
    return source;
}

} // namespace host
