/*
 * Picks call signs out of a line of received text by the shape of its words alone. calls_in()
 * splits the line at white space and keeps a word when call_shape() accepts it, or when it follows
 * DE and passes the looser sender_shape(). Capitals, digits and '/' are all that can match, so
 * lower-case text gives no calls.
 */
#include "platform/host/outputs/calls.h"

#include <algorithm>
#include <sstream>

namespace host::outputs {

namespace {

bool letter(char c) {
    return c >= 'A' && c <= 'Z';
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}
bool alnum(char c) {
    return letter(c) || digit(c);
}

// The main part: prefix (1-3, with a letter), digit, suffix (1-4, ending in a letter).
bool main_part(const std::string &p) {
    // For 2E0XYZ the loop passes over the E at d = 1 and stops at the 0 at d = 2: prefix 2E,
    // suffix XYZ. For 20M the 0 at d = 1 has only the 2 before it, so nothing matches.
    if (p.size() < 3 || p.size() > 8) return false;
    if (!std::all_of(p.begin(), p.end(), alnum) || !letter(p.back())) return false;
    // The area digit is the last digit that has a letter-bearing prefix before it and a
    // suffix of at most four after it.
    for (std::size_t d = 1; d <= 3 && d < p.size() - 1; ++d) {
        if (!digit(p[d])) continue;
        bool prefix_has_letter = std::any_of(p.begin(), p.begin() + long(d), letter);
        std::size_t suffix = p.size() - d - 1;
        if (prefix_has_letter && suffix >= 1 && suffix <= 4) return true;
    }
    return false;
}

std::vector<std::string> split(const std::string &word, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(word);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    // getline() gives no empty part after a last separator; adding it makes call_shape() refuse
    // "G4ABC/".
    if (!word.empty() && word.back() == sep) parts.emplace_back();
    return parts;
}

bool call_shape(const std::string &word) {
    std::vector<std::string> parts = split(word, '/');
    if (parts.size() > 3) return false;
    int mains = 0;
    for (const std::string &p : parts) {
        if (p.empty() || !std::all_of(p.begin(), p.end(), alnum)) return false;
        if (main_part(p))
            ++mains;
        else if (p.size() > 4)
            return false;
    }
    // Two main parts, as in G4ABC/G4ABC, are refused just as none is.
    return mains == 1;
}

bool sender_shape(const std::string &word) {
    if (word.size() < 3 || word.size() > 9) return false;
    bool has_letter = false;
    for (char c : word) {
        if (!alnum(c) && c != '/') return false;
        has_letter = has_letter || letter(c);
    }
    return has_letter && word.front() != '/' && word.back() != '/';
}

} // namespace

std::vector<std::string> calls_in(const std::string &text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        words.push_back(w);
    std::vector<std::string> calls;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        // MTHELL has no digit and fails call_shape(), so it counts only in this place.
        bool after_de = i > 0 && words[i - 1] == "DE";
        if ((call_shape(w) || (after_de && sender_shape(w))) &&
            std::find(calls.begin(), calls.end(), w) == calls.end())
            calls.push_back(w);
    }
    return calls;
}

bool is_cq(const std::string &text) {
    std::istringstream in(text);
    for (std::string w; in >> w;)
        if (w == "CQ") return true;
    return false;
}

} // namespace host::outputs
