// Columns of one MT-Hell signal as the reader's tone filters would see them, made from text
// with the transmitter's layout: a glyph's columns, then one blank column; a space is five
// blank columns; '|' is one idle blank column. An on row's power is |sqrt(r) e^{i phi} + n|^2
// and an off row's |n|^2, in units of the noise (n complex Gaussian, E|n|^2 = 1), from a
// fixed seed, so a run is the same every time.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "reader/column.h"
#include "reader/line.h"
#include "reader/text_reader.h"
#include "transmit/mthell.h"

namespace reading_test {

using reader::Column;
using reader::Speed;
using reader::tones;

class ColumnMaker {
  public:
    // r: each on row's column SNR (power over the noise), before row_gain.
    ColumnMaker(Speed speed, double r, std::uint32_t seed = 1)
        : samples_(speed == Speed::fast ? 500 : 5000), r_(r), random_(seed) {}

    double row_gain[tones] = {1, 1, 1, 1, 1, 1, 1}; // each row's power relative to r
    double noise = 1.0;                             // Column.noise, and the noise's power
    double centre_hz = 1000;
    // How far behind the column grid the filters' windows sit, as a share of a column: each
    // window then holds that much of the column before (a tone's amplitude adds up).
    double lag = 0;

    // Appends the columns of text.
    void text(const std::string &text) {
        for (char ch : text) {
            if (ch == ' ') {
                blank(5);
            } else if (ch == '|') {
                blank(1);
            } else {
                int g = 0;
                while (g < nlets && vocab[g] != ch)
                    g++;
                if (g == nlets) continue;
                for (int i = 0; i < lets[g].nel; i++)
                    column(lets[g].el[i]);
                blank(1);
            }
        }
    }
    void blank(int n) {
        for (int i = 0; i < n; i++)
            column(0);
    }
    void column(unsigned bits) {
        Column c;
        c.first_sample = std::int64_t(columns.size()) * samples_;
        c.noise = float(noise);
        c.centre_hz = float(centre_hz);
        for (int j = 0; j < tones; j++) {
            double re = gauss() * std::sqrt(noise / 2), im = gauss() * std::sqrt(noise / 2);
            double share = ((bits >> j) & 1) * (1 - lag) + ((previous_ >> j) & 1) * lag;
            if (share > 0) {
                double phi = 6.283185307179586 * uniform();
                double a = share * std::sqrt(r_ * row_gain[j] * noise);
                re += a * std::cos(phi);
                im += a * std::sin(phi);
            }
            c.power[j] = float(re * re + im * im);
        }
        columns.push_back(c);
        previous_ = bits;
    }

    std::vector<Column> columns;

  private:
    double uniform() { return (double(random_() >> 5) + 0.5) / double(1u << 27); }
    double gauss() { // Box-Muller: the same numbers from every standard library
        double u = uniform(), v = uniform();
        return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

    int samples_;
    double r_;
    unsigned previous_ = 0;
    std::mt19937 random_;
};

// Levenshtein distance: the character errors of got against sent.
inline int edit_distance(const std::string &sent, const std::string &got) {
    std::vector<int> row(got.size() + 1);
    for (std::size_t j = 0; j <= got.size(); j++)
        row[j] = int(j);
    for (std::size_t i = 1; i <= sent.size(); i++) {
        int diagonal = row[0];
        row[0] = int(i);
        for (std::size_t j = 1; j <= got.size(); j++) {
            int up = row[j];
            row[j] = std::min(
                {row[j] + 1, row[j - 1] + 1, diagonal + (sent[i - 1] == got[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[got.size()];
}

// Mixed text for error rates: calls, reports, numbers and punctuation, n characters.
inline std::string mixed_text(std::size_t n, std::uint32_t seed = 7) {
    static const char *words[] = {"CQ",    "DE",   "G4ABC", "PA3XYZ", "RST", "599",    "UR",
                                  "NAME",  "IS",   "JOHN",  "QTH",    "NR",  "LONDON", "73",
                                  "TNX",   "FER",  "QSO",   "K",      "PSE", "HW?",    "1/2",
                                  "+5",    "-10",  "=",     "WX",     "FB",  "0.8",    "7,6",
                                  "JUMPY", "QUIZ", "VEX",   "BOW",    "FIG", "OQ"};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < n) {
        if (!text.empty()) text += ' ';
        text += words[random() % (sizeof words / sizeof *words)];
    }
    return text.substr(0, n);
}

// Mixed text in lines of up to 70 characters, chars characters in all.
inline std::vector<std::string> mixed_lines(std::size_t chars, std::uint32_t seed) {
    std::string text = mixed_text(chars + 100, seed);
    std::vector<std::string> lines;
    std::size_t at = 0, total = 0;
    while (total < chars) {
        std::size_t end = std::min(text.size(), at + 70);
        std::size_t cut = text.rfind(' ', end);
        if (cut == std::string::npos || cut <= at) cut = end;
        lines.push_back(text.substr(at, cut - at));
        total += cut - at;
        at = cut + 1;
    }
    return lines;
}

// The text reader's character errors per character sent, over mixed text sent at column
// SNR r, each line followed by blank columns that end it.
inline double character_error_rate(Speed speed, double r, std::size_t chars, std::uint32_t seed) {
    ColumnMaker m(speed, r, seed);
    m.blank(5);
    std::string sent, read;
    for (const std::string &s : mixed_lines(chars, seed)) {
        m.text(s);
        m.blank(30);
        sent += s + "\n";
    }
    reader::TextReader reader(speed);
    for (const Column &c : m.columns)
        reader.column(c);
    reader.finish();
    for (const reader::Line &l : reader.take_lines())
        read += l.text + "\n";
    return double(edit_distance(sent, read)) / double(sent.size());
}

} // namespace reading_test
