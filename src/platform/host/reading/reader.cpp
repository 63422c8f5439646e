#include "platform/host/reading/reader.h"

namespace host::reading {

// Placeholder until the reader's front end lands: reads nothing.
struct Reader::State {};

Reader::Reader(int) : state_(std::make_unique<State>()) {}
Reader::~Reader() = default;
void Reader::feed(const std::int16_t *, std::size_t) {}
void Reader::finish() {}
std::vector<Line> Reader::take_lines() { return {}; }

} // namespace host::reading
