// The CW reader through its library interface: keyed CW in, lines out. What was sent is held
// to what comes back (the text exactly, the tone, where the line starts, where lines end), and
// what is not CW (noise, voices, other modes, carriers, MT-Hell) gives no line at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "band_sounds.h"
#include "hell_signal.h"
#include "keyed_cw.h"
#include "reader/cw_reader.h"
#include "reader/reader.h"

using keyed_cw::Cw;
using reader::Line;
using reader::Speed;

namespace {

constexpr int rate = 5000;

// The lines of samples fed in pieces of chunk samples, the input then finished.
template <class AnyReader>
std::vector<Line> read_with(AnyReader &r, const std::vector<std::int16_t> &s,
                            std::size_t chunk = 256) {
    std::vector<Line> lines;
    for (std::size_t at = 0; at < s.size(); at += chunk) {
        r.feed(s.data() + at, std::min(chunk, s.size() - at));
        for (Line &l : r.take_lines())
            lines.push_back(std::move(l));
    }
    r.finish();
    for (Line &l : r.take_lines())
        lines.push_back(std::move(l));
    return lines;
}

std::vector<Line> read_cw(const std::vector<std::int16_t> &s, int at_rate = rate,
                          std::size_t chunk = 256) {
    reader::CwReader r(at_rate);
    return read_with(r, s, chunk);
}

// Transmissions at an SNR (a tone's power over white noise in 2500 Hz, as hell_signal's
// bands have it; NAN: none), and four seconds after the last.
std::vector<std::int16_t> band(const std::vector<Cw> &sent, double snr_db, int at_rate = rate,
                               std::uint64_t seed = 1) {
    std::vector<std::vector<float>> parts;
    std::size_t longest = 0;
    for (const Cw &c : sent) {
        parts.push_back(keyed_cw::render(c, at_rate));
        longest = std::max(longest, parts.back().size());
    }
    return band_sounds::mix(parts, at_rate, snr_db, sent.front().amplitude, seed,
                            longest + std::size_t(4 * at_rate));
}

std::string describe(const std::vector<Line> &lines) {
    std::string out;
    for (const Line &l : lines)
        out += "\n  @" + std::to_string(l.first_sample) + " " + reader::speed_name(l.speed) + " " +
               std::to_string(l.centre_hz) + " [" + l.text + "]";
    return out;
}

std::vector<Line> near(const std::vector<Line> &lines, double hz) {
    std::vector<Line> out;
    for (const Line &l : lines)
        if (std::abs(l.centre_hz - hz) < 10) out.push_back(l);
    return out;
}

// c's lines are CW at its tone, the first from its first element on, and their texts joined
// by spaces are its text exactly.
void expect_read(const std::vector<Line> &all, const Cw &c, int at_rate = rate) {
    std::vector<Line> lines = near(all, c.hz);
    ASSERT_FALSE(lines.empty()) << "nothing at " << c.hz << " Hz" << describe(all);
    std::string joined;
    for (const Line &l : lines) {
        EXPECT_EQ(l.speed, Speed::cw) << describe(lines);
        EXPECT_NEAR(l.centre_hz, c.hz, 0.5) << describe(lines);
        joined += (joined.empty() ? "" : " ") + l.text;
    }
    EXPECT_EQ(joined, c.text) << describe(lines);
    EXPECT_NEAR(double(lines[0].first_sample), c.lead_seconds * at_rate, 0.01 * at_rate)
        << describe(lines);
}

const char *const exchange = "CQ DE G4ABC/P RST 599 5NN TNX, QRZ? 73.";

// Machine and hand keying from 12 to 35 words a minute, anywhere in the band, clean and at
// 0 dB, at the card's rate and at others: the text exactly, in one line (a clean tone's
// rounding, which repeats with it, makes faint lines at its harmonics that are no station).
TEST(CwReader, ReadsKeyedCw) {
    struct Case {
        double wpm, jitter, dash_dots, snr_db, hz;
        int rate;
        const char *text = exchange;
    };
    for (Case c : {
             Case{12, 0, 3, NAN, 400, rate},
             Case{12, 0.12, 3, 0, 2400, rate},
             Case{18, 0, 3, 0, 850, rate},
             Case{18, 0.15, 3.6, 0, 1500, rate},
             Case{25, 0, 3, NAN, 1100, rate},
             Case{25, 0.12, 3, 0, 600, rate},
             Case{35, 0, 3, 0, 2000, rate},
             Case{35, 0.1, 3, 0, 300, rate},
             Case{30, 0.1, 2.6, 0, 1750, rate},
             Case{20, 0, 3, NAN, 250, 8000},
             Case{22, 0.1, 3, 0, 5400, 11025},
             // Dots alone at first: as well explained by dashes a third of their length.
             Case{14.5, 0, 3, 0, 1000, rate, "5555 HHHH SSSS DE G4ABC"},
         }) {
        SCOPED_TRACE(testing::Message()
                     << c.wpm << " wpm, jitter " << c.jitter << ", dash " << c.dash_dots << ", "
                     << c.snr_db << " dB, " << c.hz << " Hz at " << c.rate << " Hz");
        Cw cw;
        cw.text = c.text;
        cw.wpm = c.wpm;
        cw.jitter = c.jitter;
        cw.dash_dots = c.dash_dots;
        cw.hz = c.hz;
        cw.lead_seconds = 1.3;
        cw.seed = std::uint64_t(c.wpm);
        std::vector<Line> lines = read_cw(band({cw}, c.snr_db, c.rate), c.rate);
        expect_read(lines, cw, c.rate);
        EXPECT_EQ(lines.size(), 1u) << describe(lines);
    }
}

// The terminal's own identification (a dot of 0.067 s, wider character and word gaps) at the
// card's rate and at others: one line, "DE" and the call, at 850 Hz to the hertz; and so when
// MT-Hell follows it.
TEST(CwReader, ReadsTheTerminalsIdentification) {
    for (int at_rate : {5000, 8000, 11025})
        for (double snr : {double(NAN), 0.0}) {
            SCOPED_TRACE(testing::Message() << at_rate << " Hz, " << snr << " dB");
            Cw ident = keyed_cw::terminal_ident("MTHELL");
            ident.lead_seconds = 0.5;
            std::vector<Line> lines = read_cw(band({ident}, snr, at_rate), at_rate);
            ASSERT_EQ(lines.size(), 1u) << describe(lines);
            EXPECT_EQ(lines[0].text, "DE MTHELL");
            EXPECT_EQ(std::lround(lines[0].centre_hz), 850);
            expect_read(lines, ident, at_rate);
        }

    // The station goes on in Fast MT-Hell a second after it, its lowest tone 25 Hz above the
    // identification's: still the identification alone, in one line.
    Cw ident = keyed_cw::terminal_ident("MTHELL");
    ident.lead_seconds = 1;
    std::vector<float> s = keyed_cw::render(ident, rate);
    s.resize(s.size() + rate, 0.0f);
    std::vector<float> hell = hell_signal::render(
        hell_signal::Signal{"CQ CQ DE MTHELL CQ CQ DE MTHELL K", Speed::fast, 950}, rate);
    s.insert(s.end(), hell.begin(), hell.end());
    for (double snr : {double(NAN), 10.0}) {
        std::vector<Line> lines =
            read_cw(band_sounds::mix({s}, rate, snr, 1000, 3, s.size() + 4 * rate));
        ASSERT_EQ(lines.size(), 1u) << snr << " dB" << describe(lines);
        expect_read(lines, ident);
    }
}

// Three stations 50 Hz apart at once, at their own speeds: each read at its own tone.
TEST(CwReader, ReadsSeveralAtOnce) {
    std::vector<Cw> sent(3);
    const char *texts[] = {"CQ CQ DE G4ABC G4ABC K", "TEST DE OK1XYZ PSE K", "DE MTHELL 73 SK"};
    const double speeds[] = {18, 25, 12};
    for (int i = 0; i < 3; i++) {
        sent[i].text = texts[i];
        sent[i].wpm = speeds[i];
        sent[i].hz = 1000 + 50 * i;
        sent[i].lead_seconds = 1 + 0.37 * i;
        sent[i].jitter = 0.05;
        sent[i].seed = std::uint64_t(i + 1);
    }
    std::vector<Line> lines = read_cw(band(sent, 0));
    for (const Cw &c : sent)
        expect_read(lines, c);
    EXPECT_EQ(lines.size(), 3u) << describe(lines);
}

// Where lines end: a line per transmission (a pause of two seconds is not the end of one, one
// of five is), at 78 characters; and a speed that changes within a line, bit by bit or all at
// once, is followed.
TEST(CwReader, ALinePerTransmission) {
    auto cw = [](const std::string &text, double wpm, double lead) {
        Cw c;
        c.text = text;
        c.wpm = wpm;
        c.lead_seconds = lead;
        return c;
    };
    auto joined = [](const std::vector<std::vector<float>> &parts) {
        std::vector<float> all;
        for (const auto &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Cw first = cw("QRL? QRL?", 20, 1), second = cw("CQ CQ DE G4ABC K", 20, 5),
             slow = cw("VVV DE G4ABC", 15, 2), fast = cw("QRS PSE 73", 30, 0);
    // A hand that speeds up from word to word, each word's gap after it at its own speed.
    std::vector<std::vector<float>> faster;
    const char *words[] = {"CQ", "CQ", "DE", "OK1XYZ", "OK1XYZ", "PSE", "K"};
    for (int i = 0; i < 7; i++) {
        double wpm = 14 + 2 * i;
        faster.push_back(keyed_cw::render(cw(words[i], wpm, i == 0 ? 1 : 0), rate));
        faster.push_back(std::vector<float>(std::size_t(6 * 1.2 / wpm * rate), 0.0f));
    }
    struct Case {
        const char *what;
        std::vector<float> samples;
        std::vector<std::string> texts;
    } cases[] = {
        {"five seconds apart",
         joined({keyed_cw::render(first, rate), keyed_cw::render(second, rate)}),
         {"QRL? QRL?", "CQ CQ DE G4ABC K"}},
        {"two seconds apart",
         joined({keyed_cw::render(first, rate), keyed_cw::render(cw("DE G4ABC", 20, 2), rate)}),
         {"QRL? QRL? DE G4ABC"}},
        {"from 14 to 26 words a minute, word by word",
         joined(faster),
         {"CQ CQ DE OK1XYZ OK1XYZ PSE K"}},
        {"from 15 to 30 words a minute after a pause",
         joined({keyed_cw::render(slow, rate), std::vector<float>(rate, 0.0f),
                 keyed_cw::render(fast, rate)}),
         {"VVV DE G4ABC QRS PSE 73"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Line> lines =
            read_cw(band_sounds::mix({c.samples}, rate, 0, 1000, 3, c.samples.size() + 4 * rate));
        std::vector<std::string> texts;
        for (const Line &l : lines)
            texts.push_back(l.text);
        EXPECT_EQ(texts, c.texts) << describe(lines);
    }

    // A long transmission: its first 78 characters, then the rest.
    Cw text = cw(hell_signal::mixed_text(120, 5), 30, 1);
    for (char &ch : text.text)
        if (keyed_cw::elements(ch).empty() && ch != ' ') ch = 'K'; // what the table cannot send
    std::vector<Line> lines = read_cw(band({text}, 0));
    ASSERT_EQ(lines.size(), 2u) << describe(lines);
    EXPECT_EQ(lines[0].text, text.text.substr(0, 78));
    std::string rest = text.text.substr(78);
    EXPECT_EQ(lines[1].text, rest.substr(rest.find_first_not_of(' ')));
    EXPECT_GT(lines[1].first_sample, lines[0].first_sample);
}

// A pattern the table does not hold is '?'; a line of nothing else is not written.
TEST(CwReader, UnknownPatterns) {
    struct Case {
        const char *sent, *read;
    };
    for (Case c : {Case{"DE {........} G4ABC", "DE ? G4ABC"},
                   Case{"{........} {.-.-.-.-} {--------} {........}", nullptr}}) {
        SCOPED_TRACE(c.sent);
        Cw cw;
        cw.text = c.sent;
        cw.lead_seconds = 1;
        std::vector<Line> lines = read_cw(band({cw}, 0));
        if (!c.read) {
            EXPECT_TRUE(lines.empty()) << describe(lines);
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << describe(lines);
        EXPECT_EQ(lines[0].text, c.read);
    }
}

// Fading (QSB): the tone's level swings 12 dB and back every four seconds, from 9 dB over the
// noise to 3 dB under it; the levels follow it.
TEST(CwReader, FollowsAFadingSignal) {
    Cw cw;
    cw.text = exchange;
    cw.wpm = 18;
    cw.hz = 1300;
    cw.lead_seconds = 1;
    std::vector<float> s = keyed_cw::render(cw, rate);
    for (std::size_t i = 0; i < s.size(); i++) {
        double db = 3 + 6 * std::cos(2 * M_PI * double(i) / rate / 4);
        s[i] *= float(std::pow(10.0, db / 20));
    }
    std::vector<Line> lines = read_cw(band_sounds::mix({s}, rate, 0, 1000, 5, s.size() + 4 * rate));
    expect_read(lines, cw);
    // Its SNR is the mean: 3 dB and twice the power's mean under the swing of 6 dB,
    // I0(0.6 ln 10), 4.8 dB in all.
    for (const Line &l : lines)
        EXPECT_NEAR(l.snr_db, 3 + 10 * std::log10(std::cyl_bessel_i(0.0, 0.6 * std::log(10.0))), 1)
            << describe(lines);
}

// A CW line's SNR is the band's (its tone's power over the white noise's in 2500 Hz), at the
// speeds and levels CW is read at, to within a dB; and it grows with the SNR.
TEST(CwReader, SnrIsTheBands) {
    for (double wpm : {12.0, 18.0, 30.0}) {
        Cw cw;
        cw.text = "CQ CQ DE PA3XYZ PA3XYZ K";
        cw.wpm = wpm;
        cw.lead_seconds = 1;
        double last = -100;
        for (double snr_db : {-5.0, 5.0, 15.0, 25.0}) {
            std::vector<Line> lines = near(read_cw(band({cw}, snr_db, rate, 2)), cw.hz);
            ASSERT_FALSE(lines.empty()) << wpm << " wpm at " << snr_db << " dB";
            for (const Line &l : lines)
                EXPECT_NEAR(l.snr_db, snr_db, 1) << wpm << " wpm" << describe(lines);
            EXPECT_GT(lines[0].snr_db, last) << wpm << " wpm at " << snr_db << " dB";
            last = lines[0].snr_db;
        }
    }
}

// The same samples give the same lines however they are cut up.
TEST(CwReader, SameLinesWhateverThePieces) {
    Cw one, two;
    one.text = "CQ CQ DE G4ABC K";
    one.hz = 700;
    one.lead_seconds = 0.7;
    two.text = "QRZ? DE OK1XYZ";
    two.wpm = 27;
    two.hz = 1900;
    two.lead_seconds = 2.1;
    std::vector<std::int16_t> s = band({one, two}, 0);
    std::vector<Line> whole = read_cw(s, rate, s.size());
    ASSERT_EQ(whole.size(), 2u) << describe(whole);
    for (std::size_t chunk : {1u, 100u, 4097u}) {
        std::vector<Line> cut = read_cw(s, rate, chunk);
        ASSERT_EQ(cut.size(), whole.size()) << chunk << describe(cut);
        for (std::size_t i = 0; i < cut.size(); i++) {
            EXPECT_EQ(cut[i].first_sample, whole[i].first_sample) << chunk;
            EXPECT_EQ(cut[i].centre_hz, whole[i].centre_hz) << chunk;
            EXPECT_EQ(cut[i].text, whole[i].text) << chunk;
        }
    }
}

// Half an hour of each of what a band holds besides CW, alone or under white noise: no line.
TEST(CwReader, NoLineFromWhatIsNotCw) {
    const double seconds = 30 * 60;
    struct Case {
        const char *what;
        std::vector<std::vector<float>> parts;
        double snr_db; // of the white noise under them
    } cases[] = {
        {"white noise", {}, 0},
        {"pink noise", {band_sounds::pink(seconds, rate, 1000, 11)}, NAN},
        {"bursts of noise", {band_sounds::bursts(seconds, rate, 3000, 12)}, 10},
        {"a voice", {band_sounds::voice(seconds, rate, 1000, 13)}, 10},
        {"RTTY", {band_sounds::fsk(seconds, rate, 1500, 1000, 14)}, 10},
        {"PSK31",
         {band_sounds::psk(seconds, rate, 1000, 1000, 15),
          band_sounds::psk(seconds, rate, 1600, 1000, 16)},
         10},
        {"carriers",
         {band_sounds::carrier(seconds, rate, 700, 1000),
          band_sounds::carrier(seconds, rate, 1300, 1000, 3)},
         10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Line> lines = read_cw(
            band_sounds::mix(c.parts, rate, c.snr_db, 1000, 17, std::size_t(seconds * rate)));
        EXPECT_TRUE(lines.empty()) << describe(lines);
    }
}

// An MT-Hell signal's rows are tones keyed on and off, and must never be read as CW: not by
// the whole reader (whose MT-Hell side says where its signals are), not by the CW reader on
// its own (which tells their combs itself).
TEST(CwReader, NoLineFromMtHell) {
    for (Speed speed : {Speed::fast, Speed::slow})
        for (double snr : {double(NAN), 10.0}) {
            SCOPED_TRACE(testing::Message() << reader::speed_name(speed) << ", " << snr << " dB");
            hell_signal::Band b;
            b.signals = {{hell_signal::mixed_text(speed == Speed::fast ? 100 : 12, 21), speed,
                          speed == Speed::fast ? 1000.0 : 870.0, 0, 1}};
            b.snr_db = snr;
            std::vector<std::int16_t> s = hell_signal::render(b);
            reader::Reader whole(rate);
            for (const Line &l : read_with(whole, s))
                EXPECT_NE(l.speed, Speed::cw) << describe({l});
            std::vector<Line> alone = read_cw(s);
            EXPECT_TRUE(alone.empty()) << describe(alone);
        }
    // Slow rows 20 Hz apart, all within the channel, beat into marks at an unchanging pace.
    hell_signal::Band beating;
    beating.signals = {{"TTTT MMMM OOOO 0000", Speed::slow, 1900, 0, 1}};
    beating.snr_db = -5;
    beating.seed = 15;
    std::vector<Line> alone = read_cw(hell_signal::render(beating));
    EXPECT_TRUE(alone.empty()) << describe(alone);
}

// A band said to hold an MT-Hell signal is not read for CW until the time given; a tone
// outside it is read meanwhile, and one in it after that time.
TEST(CwReader, KeepsOutOfExcludedBands) {
    Cw inside, outside, later;
    inside.text = outside.text = later.text = "CQ DE G4ABC";
    inside.hz = later.hz = 950;
    outside.hz = 1300;
    inside.lead_seconds = outside.lead_seconds = 1;
    later.lead_seconds = 20;
    std::vector<std::int16_t> s = band({inside, outside, later}, 0);
    reader::CwReader r(rate);
    r.exclude(875, 1025, 15 * rate);
    std::vector<Line> lines = read_with(r, s);
    ASSERT_EQ(lines.size(), 2u) << describe(lines);
    expect_read({lines[0]}, outside);
    EXPECT_NEAR(double(lines[1].first_sample), 20.0 * rate, 0.01 * rate) << describe(lines);
    EXPECT_EQ(lines[1].text, later.text);
}

} // namespace
