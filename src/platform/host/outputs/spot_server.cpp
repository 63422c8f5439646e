#include "platform/host/outputs/spot_server.h"

namespace host::outputs {

std::shared_ptr<Sink> open_spot_server(const std::string &, std::string &error) {
    error = "--spots is not built yet";
    return nullptr;
}

} // namespace host::outputs
