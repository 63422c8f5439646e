// The text reader on columns made from text with the font: the bits, glyphs, spaces and
// lines it reads, what noise alone gives, and its character error rate near the weakest
// signal it is meant to read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/text_reader.h"
#include "reading_columns.h"

namespace {

using reader::Column;
using reader::Line;
using reader::Speed;
using reader::TextReader;
using reading_test::ColumnMaker;

std::vector<Line> read_all(const std::vector<Column> &columns, Speed speed = Speed::fast) {
    TextReader reader(speed);
    for (const Column &c : columns)
        reader.column(c);
    reader.finish();
    return reader.take_lines();
}

std::vector<std::string> texts(const std::vector<Line> &lines) {
    std::vector<std::string> out;
    for (const Line &l : lines)
        out.push_back(l.text);
    return out;
}

// Columns of each glyph of text, as the maker lays them out, from the first.
int columns_of(const std::string &text) {
    ColumnMaker m(Speed::fast, 0);
    m.text(text);
    return int(m.columns.size());
}

TEST(TextReader, ReadsStrongTextExactly) {
    const std::string cases[] = {
        "CQ CQ DE G4ABC PSE K",
        "0123456789 ABCDEFGHIJKLM NOPQRSTUVWXYZ",
        ".,/?+-=~ P.P P, HELP PP",
        "MTHELL 599 TNX FER QSO 73",
    };
    for (const std::string &text : cases) {
        ColumnMaker m(Speed::fast, 1000, 3);
        m.centre_hz = 1234.4;
        m.blank(7);
        m.text(text);
        m.blank(30);
        std::vector<Line> lines = read_all(m.columns);
        ASSERT_EQ(texts(lines), std::vector<std::string>{text});
        EXPECT_EQ(lines[0].first_sample, 7 * 500) << text;
        EXPECT_EQ(lines[0].speed, Speed::fast);
        EXPECT_FLOAT_EQ(float(lines[0].centre_hz), 1234.4f);
    }
}

TEST(TextReader, SlowColumnsReadTheSame) {
    ColumnMaker m(Speed::slow, 300, 5);
    m.blank(3);
    m.text("RST 579 QTH LONDON");
    m.blank(25);
    std::vector<Line> lines = read_all(m.columns, Speed::slow);
    ASSERT_EQ(texts(lines), std::vector<std::string>{"RST 579 QTH LONDON"});
    EXPECT_EQ(lines[0].first_sample, 3 * 5000);
    EXPECT_EQ(lines[0].speed, Speed::slow);
}

// '|' is one idle blank column. Between glyphs b blank columns (the separator one of them)
// give no space up to 2, else max(1, round((b - 1) / 5)) spaces.
TEST(TextReader, SpacesFromBlankRuns) {
    struct Case {
        const char *sent;
        const char *reads;
    } cases[] = {
        {"AB", "AB"},
        {"A|B", "AB"},          // b = 2
        {"A||B", "A B"},        // b = 3
        {"A B", "A B"},         // b = 6
        {"A|||||||B", "A B"},   // b = 8
        {"A||||||||B", "A  B"}, // b = 9
        {"A  B", "A  B"},       // b = 11
        {"A   B", "A   B"},     // b = 16
        {"P|A", "PA"},          // P's own blank column is part of it
        {"PA", "PA"},
        {"P A", "P A"},
        {"||||  HI  ||||", "HI"}, // nothing before the first glyph or after the last
    };
    for (const Case &c : cases) {
        ColumnMaker m(Speed::fast, 1000, 11);
        m.text(c.sent);
        m.blank(25);
        EXPECT_EQ(texts(read_all(m.columns)), std::vector<std::string>{c.reads}) << c.sent;
    }
}

// A line ends once 20 blank columns follow its last glyph (its separator the first of them).
TEST(TextReader, TwentyBlankColumnsEndALine) {
    struct Case {
        int blanks; // after "AB" and its separator
        std::vector<std::string> reads;
    } cases[] = {
        {18, {"AB    CD"}},
        {19, {"AB", "CD"}},
        {40, {"AB", "CD"}},
    };
    for (const Case &c : cases) {
        ColumnMaker m(Speed::fast, 1000, 13);
        m.text("AB");
        m.blank(c.blanks);
        m.text("CD");
        m.blank(25);
        std::vector<Line> lines = read_all(m.columns);
        ASSERT_EQ(texts(lines), c.reads) << c.blanks;
        if (lines.size() == 2) {
            EXPECT_EQ(lines[1].first_sample, (columns_of("AB") + c.blanks) * 500);
        }
    }
}

// Stray bits in the blank run do not hold a line open, nor do they end it early.
TEST(TextReader, StrayBitsNeitherHoldNorEndALine) {
    struct Case {
        int blanks; // after "AB" and its separator
        int stray;  // the blank column with a stray bit
        std::size_t lines;
    } cases[] = {
        {18, 17, 1}, // right before the next glyph: still one line
        {19, 18, 2}, // the stray and the next glyph are one stretch: the line ends all the same
        {19, 5, 2},
    };
    for (const Case &c : cases) {
        ColumnMaker m(Speed::fast, 1000, 61);
        m.text("AB");
        for (int i = 0; i < c.blanks; i++)
            m.column(i == c.stray ? 0x10 : 0);
        m.text("CD");
        m.blank(25);
        std::vector<Line> lines = read_all(m.columns);
        EXPECT_EQ(lines.size(), c.lines) << c.blanks << " " << c.stray;
        if (lines.size() == 2) {
            EXPECT_EQ(lines[1].text, "CD");
            EXPECT_EQ(lines[1].first_sample, (columns_of("AB") + c.blanks) * 500);
        }
    }
}

TEST(TextReader, InLineFromTheFirstGlyphUntilTheLineEnds) {
    ColumnMaker m(Speed::fast, 1000, 17);
    m.blank(10);
    m.text("TEST");
    int text_end = int(m.columns.size());
    m.blank(40);
    TextReader reader(Speed::fast);
    std::vector<bool> in_line;
    std::size_t lines_out = 0;
    for (std::size_t i = 0; i < m.columns.size(); i++) {
        reader.column(m.columns[i]);
        in_line.push_back(reader.in_line());
        std::vector<Line> lines = reader.take_lines();
        lines_out += lines.size();
        // A column is decided once the next one is in, so the line ends a column after its
        // twentieth blank one.
        if (!lines.empty()) {
            EXPECT_EQ(int(i), text_end - 1 + 19 + 1) << "the line ends on time";
        }
    }
    EXPECT_EQ(lines_out, 1u);
    EXPECT_FALSE(in_line[9]);
    EXPECT_TRUE(in_line[text_end + 3]); // read once the stretch has ended
    EXPECT_FALSE(in_line.back());
}

TEST(TextReader, FinishEndsTheLineInProgress) {
    ColumnMaker m(Speed::fast, 1000, 19);
    m.text("DE G4ABC K");
    TextReader reader(Speed::fast);
    for (const Column &c : m.columns)
        reader.column(c);
    EXPECT_TRUE(reader.take_lines().empty());
    reader.finish();
    EXPECT_FALSE(reader.in_line());
    EXPECT_EQ(texts(reader.take_lines()), std::vector<std::string>{"DE G4ABC K"});
}

// 78 characters make a line; the 79th begins the next, with its own first column.
TEST(TextReader, SeventyEightCharactersMakeALine) {
    std::string text;
    for (int i = 0; text.size() < 100; i++)
        text += "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[i % 36];
    ColumnMaker m(Speed::fast, 1000, 23);
    m.text(text);
    m.blank(25);
    std::vector<Line> lines = read_all(m.columns);
    ASSERT_EQ(texts(lines), (std::vector<std::string>{text.substr(0, 78), text.substr(78)}));
    EXPECT_EQ(lines[0].first_sample, 0);
    EXPECT_EQ(lines[1].first_sample, columns_of(text.substr(0, 78)) * 500);

    // A space that would be the 79th character is dropped: the next line starts at the word.
    std::string words = std::string(78, 'E') + " " + "TEST";
    ColumnMaker w(Speed::fast, 1000, 29);
    w.text(words);
    w.blank(25);
    EXPECT_EQ(texts(read_all(w.columns)), (std::vector<std::string>{std::string(78, 'E'), "TEST"}));
}

// What a line needs to be written: one character read whole, or two read at all. Rubbish
// alone ('?'), or one damaged glyph alone (what stray bits make), is no line.
TEST(TextReader, LinesOfNothingLegibleAreDropped) {
    struct Case {
        const char *what;
        std::vector<unsigned> cols;
        std::vector<std::string> reads;
    } cases[] = {
        {"rubbish", {0x7F, 0x2A, 0x55, 0x7F, 0x33, 0x6C, 0, 0, 0x5A, 0x3F, 0x6D}, {}},
        {"a damaged dot", {0x03, 0x02}, {}},
        {"a damaged dash", {0x08, 0x08, 0x00, 0x08, 0x08}, {}},
        {"a whole dot", {0x03, 0x03}, {"."}},
        {"a whole K", {0x7F, 0x08, 0x14, 0x22, 0x41}, {"K"}},
        {"two damaged glyphs", {0x03, 0x02, 0, 0x08, 0x08, 0x00, 0x08, 0x08}, {".-"}},
        {"rubbish and a damaged glyph", {0x7F, 0x2A, 0x55, 0x7F, 0x33, 0x6C, 0, 0x03, 0x02}, {}},
        {"rubbish and a whole glyph", {0x7F, 0x2A, 0x55, 0x7F, 0x33, 0x6C, 0, 0x03, 0x03}, {"?."}},
    };
    for (const Case &c : cases) {
        ColumnMaker m(Speed::fast, 1000, 73);
        m.blank(5);
        for (unsigned bits : c.cols)
            m.column(bits);
        m.blank(25);
        EXPECT_EQ(texts(read_all(m.columns)), c.reads) << c.what;
    }
}

// A piece that matches no glyph, standing as a word of its own before the text begins or
// after it ends (a crash, what an interferer leaves), is no part of the line; inside the
// line it keeps its place, and the font's own '?' is kept wherever it stands.
TEST(TextReader, PiecesOfNoGlyphAtALinesEndsAreLeftOut) {
    const std::vector<unsigned> rubbish = {0x7F, 0x2A, 0x55, 0x7F, 0x33, 0x6C};
    struct Case {
        const char *what;
        bool before, inside, after;
        std::string reads;
    } cases[] = {
        {"before and after", true, false, true, "QRZ? DE G4ABC"},
        {"inside", false, true, false, "QRZ? ? DE G4ABC"},
        {"everywhere", true, true, true, "QRZ? ? DE G4ABC"},
    };
    for (const Case &c : cases) {
        ColumnMaker m(Speed::fast, 1000, 5);
        m.blank(5);
        auto piece = [&] {
            for (unsigned bits : rubbish)
                m.column(bits);
            m.blank(7);
        };
        if (c.before) piece();
        m.text("QRZ? ");
        if (c.inside) piece();
        m.text("DE G4ABC");
        m.blank(7);
        if (c.after) piece();
        m.blank(25);
        EXPECT_EQ(texts(read_all(m.columns)), std::vector<std::string>{c.reads}) << c.what;
    }
}

// Noise alone, in several shapes, reads as nothing at all.
TEST(TextReader, NoiseAloneWritesNoText) {
    struct Case {
        const char *what;
        double noise;        // what the columns claim the noise is
        double actual_noise; // what it is
    } cases[] = {
        {"noise as estimated", 1.0, 1.0},
        {"noise a little above its estimate", 1.0, 1.3},
        {"noise in other units", 1e6, 1e6},
    };
    for (const Case &c : cases) {
        ColumnMaker m(Speed::fast, 0, 31);
        m.noise = c.actual_noise;
        m.blank(30000); // 50 minutes of Fast columns
        for (Column &col : m.columns)
            col.noise = float(c.noise);
        EXPECT_TRUE(read_all(m.columns).empty()) << c.what;
    }
    // A signal that goes, leaving noise: its text, then nothing more, strong or weak (the
    // floor is lower while its line is open).
    for (double r : {1000.0, 25.0, 10.0}) {
        ColumnMaker m(Speed::fast, r, 37);
        m.text("QRT");
        ColumnMaker after(Speed::fast, 0, 41);
        after.blank(20000);
        m.columns.insert(m.columns.end(), after.columns.begin(), after.columns.end());
        EXPECT_EQ(texts(read_all(m.columns)), std::vector<std::string>{"QRT"}) << r;
    }
}

// The rows' levels are followed one by one: one row 10 dB weaker than the rest still reads,
// and so does a signal that fades slowly by 10 dB.
TEST(TextReader, RowsAtDifferentLevelsStillRead) {
    const std::string text = "CQ CQ DE PA3XYZ PA3XYZ K";
    for (int weak = 0; weak < 7; weak++) {
        ColumnMaker m(Speed::fast, 1000, 43 + weak);
        m.row_gain[weak] = 0.1;
        m.text(text);
        m.blank(25);
        EXPECT_EQ(texts(read_all(m.columns)), std::vector<std::string>{text}) << weak;
    }
    ColumnMaker m(Speed::fast, 300, 53);
    for (int j = 0; j < 7; j++)
        m.row_gain[j] = 0.1 + 0.15 * j; // a passband slope across the tones
    m.text(text);
    m.blank(25);
    EXPECT_EQ(texts(read_all(m.columns)), std::vector<std::string>{text}) << "slope";
}

TEST(TextReader, FollowsASignalThatFades) {
    const std::string text = reading_test::mixed_text(70, 3);
    std::vector<Column> columns;
    for (int step = 0; step < 6; step++) { // 2 dB a line, 10 dB in all
        ColumnMaker m(Speed::fast, 1000 * std::pow(10.0, -0.2 * step), 59 + step);
        m.text(text);
        m.blank(25);
        std::int64_t at = columns.empty() ? 0 : columns.back().first_sample + 500;
        for (Column &c : m.columns)
            c.first_sample += at;
        columns.insert(columns.end(), m.columns.begin(), m.columns.end());
    }
    std::vector<Line> lines = read_all(columns);
    EXPECT_EQ(texts(lines), std::vector<std::string>(6, text));
}

// A steady carrier on the bottom tone leaves no blank column at all: the stretch is cut
// where it is emptiest, between glyphs, and the text still reads.
TEST(TextReader, ReadsWithNoBlankColumnBetweenGlyphs) {
    std::string text;
    for (int i = 0; i < 40; i++)
        text += "ELEL1"[i % 5];
    ColumnMaker m(Speed::fast, 1000, 67);
    m.text(text);
    for (Column &c : m.columns)
        c.power[0] = std::max(c.power[0], 900.0f);
    m.blank(25);
    EXPECT_EQ(texts(read_all(m.columns)), std::vector<std::string>{text});
}

// Columns off the signal's grid: each filter window holds part of the column before, so
// set bits smear into the next column and weaken. Up to a quarter of a column still reads.
TEST(TextReader, ReadsColumnsOffTheGrid) {
    const std::string text = "CQ CQ DE G4ABC G4ABC PSE K";
    for (double lag : {0.1, 0.2, 0.25}) {
        for (double r : {100.0, 2500.0}) {
            ColumnMaker m(Speed::fast, r, 71);
            m.lag = lag;
            m.text(text);
            m.blank(25);
            EXPECT_EQ(texts(read_all(m.columns)), std::vector<std::string>{text})
                << "lag " << lag << " r " << r;
        }
    }
}

// A signal that drops 20 dB at once (a stronger station gone, a weaker one on the same
// spot) is read again within a few characters: the rows' levels come down to it.
TEST(TextReader, ReadsOnAfterASuddenDrop) {
    const std::string before = reading_test::mixed_text(70, 1),
                      after = reading_test::mixed_text(70, 2);
    ColumnMaker m(Speed::fast, 2500, 9);
    m.text(before);
    m.blank(30);
    ColumnMaker weak(Speed::fast, 25, 10);
    for (int i = 0; i < 3; i++) {
        weak.text(after);
        weak.blank(30);
    }
    for (Column &c : weak.columns)
        c.first_sample += std::int64_t(m.columns.size()) * 500;
    m.columns.insert(m.columns.end(), weak.columns.begin(), weak.columns.end());
    std::vector<std::string> lines = texts(read_all(m.columns));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], before);
    EXPECT_LE(reading_test::edit_distance(after, lines[1]), 8) << lines[1];
    EXPECT_EQ(lines[2], after);
    EXPECT_EQ(lines[3], after);
}

// The weakest Fast signal to read, -10 dB in 2500 Hz, makes columns of SNR 25 (14 dB):
// there no more than 1 % of characters may be wrong.
TEST(TextReader, CharacterErrorsAtTheWeakestSignalStayUnderOnePercent) {
    for (std::uint32_t seed : {101u, 202u}) {
        double cer = reading_test::character_error_rate(Speed::fast, 25, 400, seed);
        EXPECT_LE(cer, 0.01) << "seed " << seed;
    }
    EXPECT_EQ(reading_test::character_error_rate(Speed::fast, 1000, 300, 303), 0.0);
}

} // namespace
