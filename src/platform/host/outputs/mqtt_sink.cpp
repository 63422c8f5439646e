#include "platform/host/outputs/mqtt_sink.h"

namespace host::outputs {

std::shared_ptr<Sink> open_mqtt_sink(const std::string &, std::size_t, std::string &error) {
    error = "--mqtt is not built yet";
    return nullptr;
}

} // namespace host::outputs
