// The ISA I/O bus: devices claim port ranges; a read of a port nobody claims gives 0xFF
// (the floating bus), a write to one is lost.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace machine {

class PortDevice {
  public:
    virtual ~PortDevice() = default;
    virtual std::uint8_t read_port(std::uint16_t port) = 0;
    virtual void write_port(std::uint16_t port, std::uint8_t value) = 0;
};

class IoBus {
  public:
    void map(std::uint16_t first, std::uint16_t count, PortDevice *device);
    void unmap(PortDevice *device);
    std::uint8_t read(std::uint16_t port);
    void write(std::uint16_t port, std::uint8_t value);

    // Tests watch every access: (is_write, port, value), values read included.
    using Recorder = std::function<void(bool is_write, std::uint16_t port, std::uint8_t value)>;
    void set_recorder(Recorder recorder) { recorder_ = std::move(recorder); }

  private:
    struct Range {
        std::uint16_t first, count;
        PortDevice *device;
    };
    PortDevice *find(std::uint16_t port) const;
    void index();
    std::vector<Range> ranges_;
    // The device at each of the ISA bus's first 1024 ports (where every card of this PC
    // sits), so an access finds its device in one look; ports above are searched.
    static constexpr std::uint16_t indexed_ports = 1024;
    std::array<PortDevice *, indexed_ports> at_{};
    Recorder recorder_;
};

} // namespace machine
