/*
 * Makes the random token that lets a browser press keys, stores it in a file, compares a given
 * token with it, and turns a JSON request body into BIOS key codes. The functions share no state:
 * results go into reference arguments, and each failure that comes with a reason returns false and
 * fills error. A request passes through JSON parsing, then key name lookup, then UTF-8 decoding
 * and a per-character lookup, and is counted against the limit at the end.
 */
#include "platform/host/web/key_access.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/host/display/cp437.h"
#include "platform/machine/keycodes.h"

namespace host::web {

namespace {

constexpr std::size_t token_bytes = 16;
constexpr std::size_t max_codes = 1024;

// The code points of a UTF-8 text; false when it is not UTF-8.
bool code_points(const std::string &text, std::vector<std::uint32_t> &out) {
    // The lead byte's high bits give the number of continuation bytes; -1 marks a byte that cannot
    // begin a character, such as a stray 0x80. out may already hold earlier points when false is
    // returned.
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = text[i];
        int more = c < 0x80             ? 0
                   : (c & 0xE0) == 0xC0 ? 1
                   : (c & 0xF0) == 0xE0 ? 2
                   : (c & 0xF8) == 0xF0 ? 3
                                        : -1;
        if (more < 0) return false;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three more bytes. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        std::uint32_t cp = more == 0 ? c : c & (0x3F >> more);
        for (int k = 1; k <= more; ++k) {
            if (i + k >= text.size()) return false;
            unsigned char next = text[i + k];
            if ((next & 0xC0) != 0x80) return false;
            cp = cp << 6 | (next & 0x3F);
        }
        out.push_back(cp);
        i += std::size_t(more) + 1;
    }
    return true;
}

} // namespace

bool make_token(std::string &token, std::string &error) {
    unsigned char bytes[token_bytes];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may give fewer bytes than asked for or be interrupted by a signal, so the loop
        // goes on from got until the array is full.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::string("no random bytes for the key token: ") + std::strerror(errno);
            return false;
        }
        got += std::size_t(n);
    }
    static const char digits[] = "0123456789abcdef";
    token.clear();
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return true;
}

bool write_token_file(const std::string &path, const std::string &token, std::string &error) {
    // O_NOFOLLOW makes the open fail when the last part of path is a symbolic link, so the token
    // is not written to the link's target.
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    auto fail = [&](int fd_to_close) {
        // The message is built before close, which may itself change errno.
        error = "cannot write the key token to " + path + ": " + std::strerror(errno);
        if (fd_to_close >= 0) close(fd_to_close);
        return false;
    };
    if (fd < 0) return fail(-1);
    // A file that was there keeps its mode otherwise.
    if (fchmod(fd, 0600) != 0) return fail(fd);
    std::string text = token + "\n";
    std::size_t at = 0;
    while (at < text.size()) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(fd);
        at += std::size_t(n);
    }
    // Some file systems report a failed write only at close, so its result counts too. The
    // descriptor is not closed a second time here.
    if (close(fd) != 0) {
        error = "cannot write the key token to " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool same_token(const std::string &given, const std::string &token) {
    // Every byte of the token is looked at whatever the given text is.
    unsigned difference = given.size() != token.size();
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= unsigned((i < given.size() ? given[i] : 0) ^ token[i]);
    // An empty token matches nothing, not even an empty given text, so a token that was not set
    // lets nobody in.
    return difference == 0 && !token.empty();
}

bool key_request_codes(const std::string &body, std::vector<std::uint16_t> &codes,
                       std::string &error) {
    // With exceptions turned off, a syntax error comes back as a discarded value, which the next
    // line tests together with bodies that are valid JSON but no object.
    nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        error = "the body is not a JSON object";
        return false;
    }
    bool any = false;
    if (request.contains("keys")) {
        const nlohmann::json &keys = request["keys"];
        if (!keys.is_array()) {
            error = "\"keys\" is not an array of key names";
            return false;
        }
        for (const nlohmann::json &k : keys) {
            std::optional<std::uint16_t> code;
            if (k.is_string()) code = machine::key_named(k.get<std::string>());
            // One message serves for an entry that is no string, an unknown name and a name whose
            // code is 0. Codes are appended as they are found, so after false the vector may hold
            // the keys before the bad one.
            if (!code || *code == 0) {
                error = "no key is named " + k.dump();
                return false;
            }
            codes.push_back(*code);
        }
        any = true;
    }
    if (request.contains("text")) {
        const nlohmann::json &text = request["text"];
        std::vector<std::uint32_t> points;
        if (!text.is_string() || !code_points(text.get<std::string>(), points)) {
            error = "\"text\" is not a text";
            return false;
        }
        // Only a newline is taken among the control characters: a tab or a carriage return matches
        // no branch, keeps code 0 and is refused, the latter as U+000D. From 0x80 up the character
        // must have a CP437 byte that some key types.
        for (std::uint32_t cp : points) {
            std::uint16_t code = 0;
            if (cp == '\n')
                code = machine::key_enter;
            else if (cp >= 0x20 && cp < 0x7F)
                code = machine::key_for_char((unsigned char)cp);
            else if (unsigned char ch = cp >= 0x80 ? cp437_for(cp) : 0; ch)
                code = machine::key_for_char(ch);
            if (code == 0) {
                error = "the text has a character no key types (U+" + [&] {
                    char hex[12];
                    std::snprintf(hex, sizeof hex, "%04X", unsigned(cp));
                    return std::string(hex);
                }() + ")";
                return false;
            }
            codes.push_back(code);
        }
        any = true;
    }
    // An empty array or text still counts as named, so {"keys":[]} succeeds with no codes.
    if (!any) {
        error = "the body names no \"keys\" and no \"text\"";
        return false;
    }
    // The limit holds for keys and text together, and for codes the caller had in the vector
    // before: 1000 keys with 24 characters pass, with 25 they do not.
    if (codes.size() > max_codes) {
        error = "too many keys in one request";
        return false;
    }
    return true;
}

} // namespace host::web
