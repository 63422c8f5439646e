// Deterministic QSO-like text for the reader's benchmarks and on-air tests: what two
// stations send each other, call signs with digits and '/', RST reports (599, 5NN),
// names, places, rigs, locators and frequencies, and the punctuation operators use
// (. , / ? + - =). Only characters of the font; the same seed gives the same text.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hell_signal.h"
#include "keyed_cw.h"

namespace qso_text {

class Maker {
  public:
    explicit Maker(std::uint64_t seed) : pick_(seed) {}

    template <std::size_t N> const char *any(const char *const (&from)[N]) {
        return from[pick_.bits() % N];
    }
    int number(int below) { return int(pick_.bits() % unsigned(below)); }
    bool chance(double p) { return pick_.uniform() < p; }
    char letter(char last = 'Z') { return char('A' + number(last - 'A' + 1)); }

    // A call sign: a prefix, a digit, one to three letters; now and then a portable or
    // mobile suffix, or a foreign country's prefix in front.
    std::string call() {
        static const char *const prefixes[] = {"G",  "M0", "DL", "F",  "ON", "PA", "OK", "SP",
                                               "I",  "EA", "W",  "K",  "VE", "JA", "VK", "ZL",
                                               "9A", "S5", "OH", "SM", "LA", "OE", "2E", "YO"};
        static const char *const abroad[] = {"DL/", "F/", "EA8/", "HB9/", "OZ/", "CT3/"};
        static const char *const suffixes[] = {"/P", "/M", "/QRP", "/MM", "/A"};
        std::string c = any(prefixes);
        if (!std::isdigit(static_cast<unsigned char>(c.back()))) c += char('0' + number(10));
        for (int i = 0, n = 1 + number(3); i < n; i++)
            c += letter();
        if (chance(0.15)) c = any(abroad) + c;
        if (chance(0.25)) c += any(suffixes);
        return c;
    }

    std::string rst() {
        static const char *const reports[] = {"599", "5NN", "579", "559", "449", "339", "57N"};
        return any(reports);
    }

    std::string locator() {
        std::string l;
        l += letter('R');
        l += letter('R');
        l += char('0' + number(10));
        l += char('0' + number(10));
        l += letter('X');
        l += letter('X');
        return l;
    }

    std::string frequency() {
        static const char *const bands[] = {"3.5", "7.0", "10.1", "14.0", "18.1", "21.0", "28.0"};
        return std::string(any(bands)) + std::to_string(number(10)) + std::to_string(number(10));
    }

    // One over of a QSO between a and b (a sending), the kind chosen at random.
    std::string over(const std::string &a, const std::string &b) {
        static const char *const names[] = {"JOHN",  "HANS", "PIERRE", "ANNA", "KEES", "JAN",
                                            "LUIGI", "YURI", "MIKE",   "TOM",  "INGE", "PACO"};
        static const char *const places[] = {"LONDON", "BERLIN", "LYON",   "UTRECHT",
                                             "PRAHA",  "TORINO", "OSLO",   "BERN",
                                             "GRAZ",   "KRAKOW", "BERGEN", "CADIZ"};
        static const char *const rigs[] = {"IC-7300", "FT-991A", "K3",     "TS-590",
                                           "FT-817",  "KX2",     "IC-705", "HOMEBREW"};
        static const char *const aerials[] = {"DIPOLE",   "G5RV", "EFHW",   "YAGI",
                                              "VERTICAL", "LOOP", "WINDOM", "LONG WIRE"};
        static const char *const weather[] = {"SUNNY", "RAIN", "CLOUDY", "SNOW", "WINDY", "FOG"};
        switch (number(6)) {
        case 0:
            return "CQ CQ CQ DE " + a + " " + a + " PSE K";
        case 1:
            return b + " DE " + a + " GM OM TNX FER CALL = UR RST " + rst() + " " + rst() +
                   " = NAME " + any(names) + " QTH " + any(places) + " = HW? " + b + " DE " + a +
                   " KN";
        case 2:
            return "R R " + b + " DE " + a + " FB OM, UR " + rst() + " = RIG " + any(rigs) +
                   " PWR " + std::to_string(5 + 5 * number(20)) + "W ANT " + any(aerials) +
                   " = WX " + any(weather) + " " + std::to_string(number(30)) + "C +";
        case 3:
            return "LOC " + locator() + ". QRG " + frequency() + " MHZ. QSL? " + a + " DE " + b;
        case 4:
            return "QRZ? " + b + " DE " + a + " 5NN TU -- 73 ES GL, " + a + " SK";
        default:
            return a + " DE " + b + " " + rst() + " " + rst() + " TU = QRV " +
                   std::to_string(number(24)) + "00Z?";
        }
    }

  private:
    hell_signal::Noise pick_;
};

// At least n characters of QSO: overs between two stations, taking turns, whole words,
// single spaces, neither starting nor ending with one.
inline std::string text(std::size_t n, std::uint64_t seed = 1) {
    Maker m(seed);
    const std::string a = m.call();
    std::string b = m.call();
    if (b.find('/') == std::string::npos) b += "/P"; // a '/' in every text
    std::string out;
    for (bool turn = false; out.size() < n; turn = !turn) {
        std::string over = turn ? m.over(b, a) : m.over(a, b);
        for (std::size_t word = 0; word < over.size() && out.size() < n;) {
            std::size_t end = over.find(' ', word);
            if (end == std::string::npos) end = over.size();
            if (!out.empty()) out += ' ';
            out += over.substr(word, end - word);
            word = end + 1;
        }
    }
    return out;
}

// The same for keyed CW: only characters the Morse table keys.
inline std::string cw_text(std::size_t n, std::uint64_t seed = 1) {
    std::string out;
    for (char c : text(n, seed))
        if (c == ' ' ? !out.empty() && out.back() != ' ' : !keyed_cw::elements(c).empty()) out += c;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

} // namespace qso_text
