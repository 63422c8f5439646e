#include "platform/host/reading/text_reader.h"

namespace host::reading {

// Placeholder until the text reader lands: reads nothing.
struct TextReader::State {};

TextReader::TextReader(Speed) : state_(new State) {}
TextReader::~TextReader() { delete state_; }
void TextReader::column(const Column &) {}
void TextReader::finish() {}
bool TextReader::in_line() const { return false; }
std::vector<Line> TextReader::take_lines() { return {}; }

} // namespace host::reading
