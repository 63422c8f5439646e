// Keyed CW made for the reader's tests and benchmarks: text in Morse code from the program's
// own table, at a speed in words a minute (a dot 1.2 / wpm seconds, PARIS timing: a dash three
// dots, one dot between elements, three between characters, seven between words), each
// element shaped by raised-cosine edges. A hand's keying can be had too: every element and
// gap stretched or shortened at random by up to a share of its length, and a weight other
// than three dots a dash. A character's elements can also be given as they are, between
// braces: "DE {........}" sends eight dots as the second character.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "transmit/mthell.h"

namespace keyed_cw {

struct Cw {
    std::string text;
    double hz = 850;
    double wpm = 18;
    double amplitude = 1000;  // the tone's peak, in samples
    double lead_seconds = 0;  // silence before the first element
    double edge_ms = 5;       // each edge's raised-cosine rise or fall
    double dash_dots = 3;     // a dash's length in dots
    double jitter = 0;        // a hand's keying: each element and gap off by up to this share
    double char_gap_dots = 3; // between characters (the terminal's identification: 4)
    double word_gap_dots = 7; // between words, in all (the terminal's identification: 10)
    std::uint64_t seed = 1;
};

// The terminal's own identification timing: a 0.067 s dot, 0.2 s dash, a character gap of
// 0.267 s and a word gap of 0.667 s.
inline Cw terminal_ident(const std::string &call, double hz = 850, double amplitude = 1000) {
    Cw c;
    c.text = "DE " + call;
    c.hz = hz;
    c.wpm = 1.2 / 0.067;
    c.dash_dots = 0.2 / 0.067;
    c.char_gap_dots = 4;
    c.word_gap_dots = 10;
    c.amplitude = amplitude;
    c.edge_ms = 9;
    return c;
}

// Morse elements of c as a string of '.' and '-' (empty for a character the table lacks).
inline std::string elements(char c) {
    int index = std::toupper(static_cast<unsigned char>(c)) - morsefirst;
    if (index < 0 || index >= nmorse) return "";
    std::string out;
    int l = length[index];
    for (int e = 1; e <= l; e++)
        out += (letts[index] >> (l - e)) & 1 ? '-' : '.';
    return out;
}

inline std::vector<float> render(const Cw &c, int rate) {
    const double dot = 1.2 / c.wpm;
    std::uint64_t state = c.seed;
    auto uniform = [&state] { // splitmix64, in [-1, 1)
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return double(z >> 11) * 0x1.0p-52 - 1.0;
    };
    auto stretch = [&](double seconds) {
        return c.jitter > 0 ? seconds * (1 + c.jitter * uniform()) : seconds;
    };
    std::vector<float> out(std::size_t(c.lead_seconds * rate), 0.0f);
    const double edge = std::max(1.0, c.edge_ms * 1e-3 * rate);
    auto tone = [&](double seconds) {
        std::size_t n = std::size_t(std::lround(seconds * rate));
        std::size_t start = out.size();
        for (std::size_t i = 0; i < n; i++) {
            double shape = 1;
            double from_start = double(i), to_end = double(n - 1 - i);
            double near = std::min(from_start, to_end);
            if (near < edge) shape = 0.5 * (1 - std::cos(M_PI * (near + 0.5) / edge));
            double t = double(start + i) / rate;
            out.push_back(float(c.amplitude * shape * std::sin(2 * M_PI * c.hz * t)));
        }
    };
    auto gap = [&](double seconds) {
        out.insert(out.end(), std::size_t(std::lround(seconds * rate)), 0.0f);
    };
    // A word gap is the character gap and the rest of the word gap after it, so that it
    // comes to word_gap_dots in all.
    bool first = true;
    for (std::size_t at = 0; at < c.text.size(); at++) {
        char ch = c.text[at];
        if (ch == ' ') {
            gap(stretch((c.word_gap_dots - c.char_gap_dots) * dot));
            continue;
        }
        std::string e = elements(ch);
        if (ch == '{') { // elements given as they are, one character
            std::size_t end = c.text.find('}', at);
            e = c.text.substr(at + 1, end - at - 1);
            at = end == std::string::npos ? c.text.size() : end;
        }
        if (e.empty()) continue;
        if (!first) gap(stretch(c.char_gap_dots * dot - dot));
        for (std::size_t i = 0; i < e.size(); i++) {
            if (i > 0) gap(stretch(dot));
            tone(stretch(e[i] == '-' ? c.dash_dots * dot : dot));
        }
        gap(dot); // the gap after the last element, part of the character or word gap
        first = false;
    }
    return out;
}

} // namespace keyed_cw
