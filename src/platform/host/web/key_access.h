// Keys from the page (--serve-keys): the token that lets a browser press them, its file, and
// the request that names the keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host::web {

constexpr const char *token_file = "serve-token";

// 128 random bits as 32 hex digits; false when the system gives no random bytes.
bool make_token(std::string &token, std::string &error);
// Writes the token and a newline to path, mode 0600 whatever the file had, never through a
// link; false with the reason.
bool write_token_file(const std::string &path, const std::string &token, std::string &error);
// The same text, compared in a time that does not depend on where they differ.
bool same_token(const std::string &given, const std::string &token);

// A request body {"keys":["F10","Esc"],"text":"CQ DE ..."} (either or both): the BIOS codes,
// keys first, then the text's characters. False with what is wrong in it.
bool key_request_codes(const std::string &body, std::vector<std::uint16_t> &codes,
                       std::string &error);

} // namespace host::web
