// The call signs in a line of received text. A call is a word of letters, digits and '/'
// whose main part has the usual shape: a prefix of one to three letters and digits with a
// letter in it, a digit, and a suffix of up to four letters and digits ending in a letter
// (G4ABC, 2E0XYZ, 9A1AA, OK1XYZ); other parts beside it, split off by '/', are short
// (DL/G4ABC, G4ABC/P, G4ABC/QRP). So "599", "73", "20M" and "RYRY" are not calls. The word
// after "DE" is the sender's call by the way a message is made ("CQ CQ DE MTHELL"), and
// counts when it is a word of 3 to 9 letters, digits and '/' with a letter in it.
#pragma once

#include <string>
#include <vector>

namespace host::outputs {

// In the order they first appear, each once.
std::vector<std::string> calls_in(const std::string &text);

// The line is a call for any station: it has the word CQ.
bool is_cq(const std::string &text);

} // namespace host::outputs
