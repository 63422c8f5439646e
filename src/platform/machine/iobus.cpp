/*
 * Routes each port access to the device that claimed the port. The list of ranges is the
 * authority, and the table for low ports is rebuilt from it at every map() and unmap(), so the two
 * agree on which device answers.
 */
#include "platform/machine/iobus.h"

#include <algorithm>

namespace machine {

void IoBus::map(std::uint16_t first, std::uint16_t count, PortDevice *device) {
    ranges_.push_back(Range{first, count, device});
    index();
}

void IoBus::unmap(PortDevice *device) {
    std::erase_if(ranges_, [device](const Range &r) { return r.device == device; });
    index();
}

// The first range mapped at a port answers it, as the search finds it.
void IoBus::index() {
    at_.fill(nullptr);
    // Walks the ranges from last to first so that the earliest mapping overwrites later ones where
    // they overlap, matching the forward search in find().
    for (auto r = ranges_.rbegin(); r != ranges_.rend(); ++r)
        for (unsigned port = r->first; port < unsigned(r->first) + r->count && port < indexed_ports;
             ++port)
            at_[port] = r->device;
}

PortDevice *IoBus::find(std::uint16_t port) const {
    if (port < indexed_ports) return at_[port];
    for (const Range &r : ranges_)
        if (port >= r.first && port - r.first < r.count) return r.device;
    return nullptr;
}

std::uint8_t IoBus::read(std::uint16_t port) {
    PortDevice *device = find(port);
    std::uint8_t value = device ? device->read_port(port) : 0xFF;
    // Recorded after the device answers, because the value is not known before.
    if (recorder_) recorder_(false, port, value);
    return value;
}

void IoBus::write(std::uint16_t port, std::uint8_t value) {
    if (recorder_) recorder_(true, port, value);
    if (PortDevice *device = find(port)) device->write_port(port, value);
}

} // namespace machine
