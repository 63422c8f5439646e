#include "platform/host/outputs/spotter.h"

namespace host::outputs {

std::vector<Spot> Spotter::heard(std::int64_t, const std::vector<std::string> &, double,
                                 ::reader::Speed, double, bool) {
    return {};
}

std::string dx_line(const Spot &) {
    return "";
}

} // namespace host::outputs
