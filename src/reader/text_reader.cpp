#include "reader/text_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "reader/glyph_matcher.h"
#include "reader/speeds.h"

namespace reader {

namespace {

// A bit is never set below this many times the noise: noise alone passes it about once in
// ninety tries (its power is exponential). The glyph reading leaves such strays blank,
// and the rare damaged glyph they make alone is no line (see end_line). Once a line has
// begun, a weak signal is known to be there and the floor comes down (noise passes it one
// time in 33): the bits of a signal a few dB above the weakest readable are not lost,
// and strays that rare still make no glyph.
constexpr double floor_ratio = 4.5;
constexpr double line_floor_ratio = 3.5;
constexpr double relative_floor = 0.05; // of the strongest tone: 13 dB under it
// The signal's level: fading on the air is nearly flat across the comb (the channel's
// coherence bandwidth is hundreds of hertz, the comb 150), so one envelope serves every row,
// each row with its own gain against it (a receiver's filter edge tilts the comb). The
// envelope is each column's strongest tone for its gain when that stands within
// envelope_reach of the envelope, so a column is judged against its own tones and a fall of
// level is followed at once; a column with nothing near the envelope (a blank one, noise) is
// judged against the envelope, which falls back by envelope_release a column.
constexpr double envelope_reach = 0.03; // 15 dB
// A column's strongest tone is taken for the signal's level only when noise alone could not
// have made it (noise passes this many times its power about once in 160000 tries).
constexpr double sure_level = 12;
// Nor does the envelope fall further than this under the signal's lasting level, which
// follows the columns' own levels slowly: in a long blank stretch noise is judged against
// what the signal was, as in a fade a column's tones are judged against each other.
constexpr double envelope_least = 0.1;
double lasting_rate(Speed speed) {
    return speed == Speed::fast ? 1.0 / 50 : 1.0 / 10; // about 5 s, and 10 s at Slow
}
double envelope_release(Speed speed) {
    return speed == Speed::fast ? 0.85 : 0.6; // about 0.6 s to fall by e
}
constexpr double gain_rate = 1.0 / 16; // how fast a row's gain follows its on bits
// A channel with two paths fades one part of the comb more than another for a while: each
// row's present gain follows what its powers over the floor show within a column or two,
// and goes back to its lasting gain while the row is off.
constexpr double now_rate = 0.5;
constexpr double relax_rate = 0.1;
constexpr double gain_step = 0.5;        // how far a row's gain drops when it keeps missing
constexpr int gain_misses = 3;           // missed powers in a row before the gain drops
constexpr double on_mean_step = 1.0 / 3; // how far a row's mean power when on drops then
constexpr double least_gain = 1e-3;      // 30 dB under the strongest row
constexpr double noise_rate = 1.0 / 256;
// The line's SNR: the noise is a tone filter's power in a blank column between two blank
// ones, where no tone of the signal sounds at all (its own keying's sidebands, which fill
// the band's spectrum near a strong signal, pass no filter whose column it is silent in),
// followed over about this many such columns once that many have been seen; until then the
// band's floor.
constexpr int blank_columns = 64;
constexpr int stretch_end = 3;   // blank columns that end a stretch of glyphs
constexpr int kept_columns = 16; // of a stretch cut short, the last ones read again later
constexpr int line_end = 20;     // blank columns that end a line
constexpr int line_chars = 78;   // the most characters in a line
// A line's glyphs cost this much on the average at the most (in bits): text, even under the
// weakest signal read, has most of its glyphs read whole or nearly (about one bit on the
// average); what another kind of signal (FSK, say) makes of the font is not. A short line is
// held to less.
constexpr double most_mean_cost = 2.5;
constexpr double most_long_mean_cost = 3.5;
constexpr int short_line = 8; // glyphs

// The power, in units of the noise, at which a tone of column SNR r (its power over the
// noise) becomes likelier than noise alone: where exp(-p) equals exp(-p - r) I0(2 sqrt(r p)),
// that is log I0(x) = r with x = 2 sqrt(r p), taken in its large-argument form (below r of
// about 12 it lies under the floor anyway).
double even_odds(double r) {
    double x = r + 1;
    for (int i = 0; i < 4; i++)
        x = r + 0.5 * std::log(6.283185307179586 * x) - std::log1p(1 / (8 * x));
    return x * x / (4 * r);
}

} // namespace

struct TextReader::State {
    Speed speed;

    // Levels: each row's gain against the envelope (the strongest row 1), the signal's
    // envelope (0 until a tone has stood over the floor), the off powers' mean.
    double gain[tones] = {1, 1, 1, 1, 1, 1, 1};
    int gain_count[tones] = {};
    double now_gain[tones] = {1, 1, 1, 1, 1, 1, 1}; // the gain as the last columns show it
    double on_mean[tones] = {};                     // each row's mean power when on
    int on_count[tones] = {};
    int misses[tones] = {}; // powers above the floor decided off since the row's last on bit
    double envelope = 0;
    double lasting = 0; // the columns' own levels, slowly followed
    double off_mean = 0;

    // The stretch being gathered: the columns since its first set bit.
    ColumnBits bits[GlyphMatcher::max_stretch];
    std::int64_t first_sample[GlyphMatcher::max_stretch];
    float centre_hz[GlyphMatcher::max_stretch];
    float power[GlyphMatcher::max_stretch][tones]; // each column's tones' powers
    int size = 0;
    int trailing_blank = 0;
    std::int64_t stretch_start = 0; // the column number of bits[0]

    GlyphMatcher matcher;
    std::vector<Glyph> glyphs;

    std::int64_t columns = 0; // columns seen
    double quality = 0;       // see TextReader::quality
    bool open = false;
    Line line;
    int read_glyphs = 0;    // the line's glyphs other than '?'
    int line_junk = 0;      // and its '?'
    double glyph_costs = 0; // the former's costs, summed
    // For the line's SNR: the tones' powers in its glyphs' on pixels that stand between two
    // on pixels of their row (the whole column keyed: no edge of the keying, nor of the grid,
    // in it), summed, and how many; and the same over all its on pixels.
    double inner_power = 0, on_power = 0;
    long inner_pixels = 0, on_pixels = 0;
    // The noise for it: the blank columns' mean tone power, how many were seen, the last
    // two columns' bits and the last one's mean tone power, and the band's floor of late.
    double blank_noise = 0;
    long blanks_seen = 0;
    std::uint8_t before_bits[2] = {1, 1};
    double last_power = 0;
    double band_noise = 0;
    std::string unmatched;     // for each of the line's characters, '1' for a piece of no glyph
    bool whole_glyph = false;  // one of them was read with no differing bit
    std::int64_t last_end = 0; // the column after the line's last glyph
    std::vector<Line> done;

    explicit State(Speed s) : speed(s) {
        glyphs.reserve(GlyphMatcher::max_stretch);
        line.text.reserve(line_chars);
    }

    // A column is decided once the next is in: a clean glyph's first column shows how
    // strong the tones are to the blank column before it, into which its edge is smeared.
    Column held;
    bool holding = false;

    void take(const Column &c, double ahead);
    ColumnBits decide(const Column &c, double ahead);
    void read(bool whole);
    void add(const Glyph &g);
    void end_line();
    void follow_noise(const Column &c, std::uint8_t bits);
};

void TextReader::State::follow_noise(const Column &c, std::uint8_t bits) {
    if (before_bits[0] == 0 && before_bits[1] == 0 && bits == 0) {
        blanks_seen++;
        blank_noise +=
            std::max(1.0 / double(blanks_seen), 1.0 / blank_columns) * (last_power - blank_noise);
    }
    before_bits[0] = before_bits[1];
    before_bits[1] = bits;
    last_power = 0;
    for (float p : c.power)
        last_power += double(p) / tones;
    band_noise = c.noise;
}

ColumnBits TextReader::State::decide(const Column &c, double ahead) {
    if (off_mean <= 0) off_mean = c.noise;
    double noise = std::max({double(c.noise), off_mean, 1e-30});
    double floor = (open ? line_floor_ratio : floor_ratio) * noise;
    // Nor below a share of the strongest tone in this column or the next: a clean signal's
    // edge smeared into a neighbouring column, or one tone's leakage, stands far over the
    // noise but far under the tones, and is no bit.
    // Each row's share goes by its gain: a receiver's filter edge through the comb leaves
    // some rows far under the others, and their bits are theirs to tell.
    const double noise_floor = floor;
    double strongest = ahead; // in the units of a row of gain 1
    double column_level = 0;  // the strongest tone over the floor, for its row's gain
    for (int j = 0; j < tones; j++) {
        double p = c.power[j];
        strongest = std::max(strongest, p / gain[j]);
        if (p > floor) column_level = std::max(column_level, (p - noise) / gain[j]);
    }
    envelope = std::max(envelope * envelope_release(speed), envelope_least * lasting);
    double level = envelope;
    bool own = column_level >= envelope_reach * envelope && column_level >= sure_level * noise;
    if (own) {
        level = column_level;
        lasting += (lasting > 0 ? lasting_rate(speed) : 1) * (column_level - lasting);
    }
    envelope = std::max(envelope, column_level);

    ColumnBits out;
    for (int j = 0; j < tones; j++) {
        double p = c.power[j];
        double floor_j = std::max(noise_floor, relative_floor * strongest * gain[j]);
        double threshold = floor_j;
        double expected = level * now_gain[j];
        double r = expected / noise;
        // Where the signal holds its level the rows' own mean powers when on tell it best;
        // the envelope's estimate counts where it says less (a fade).
        if (on_count[j] > 0) r = std::min(r, on_mean[j] / noise - 1);
        if (level > 0 && r > 2) threshold = std::max(floor_j, noise * even_odds(r));
        bool on = p > threshold;
        double away = p > 0 ? std::abs(std::log(p / threshold)) : 10;
        out.sure[j] = float(std::min(1.0, away / 1.5));
        double q = std::clamp((p - noise) / std::max(level, 1e-30), least_gain, 2.0);
        if (on || p > floor_j)
            now_gain[j] += now_rate * (q - now_gain[j]);
        else
            now_gain[j] += relax_rate * (gain[j] - now_gain[j]);
        if (on) {
            out.bits |= std::uint8_t(1 << j);
            on_count[j] = std::min(on_count[j] + 1, 1 << 20);
            on_mean[j] += std::max(gain_rate, 1.0 / on_count[j]) * (p - on_mean[j]);
            misses[j] = 0;
            gain_count[j] = std::min(gain_count[j] + 1, 1 << 20);
            double rate = std::max(gain_rate, 1.0 / gain_count[j]);
            gain[j] += rate * (std::clamp((p - noise) / level, least_gain, 1.0) - gain[j]);
        } else {
            // Powers over the noise that keep missing with no on bit between them are a row
            // weaker than its gain says (a filter's edge through the comb): its gain comes
            // down to them. A miss between on bits (a tone's edge smeared into the next
            // column, a noise peak) leaves it.
            if (p > noise_floor && ++misses[j] >= gain_misses) {
                gain[j] = std::max(least_gain, gain[j] * gain_step);
                on_mean[j] *= 1 - on_mean_step;
                misses[j] = 0;
            }
            off_mean += noise_rate * (p - off_mean);
        }
    }
    // The strongest row's gain is 1: the envelope is its level.
    double top = *std::max_element(gain, gain + tones);
    if (top > 0 && top != 1)
        for (double &g : gain)
            g = std::max(least_gain, g / top);
    return out;
}

// A line is kept if it says something: a line of '?' alone is dropped, and so is one whose
// only character was read damaged, which is what stray noise bits make once in hours. So is
// a line that is mostly '?', or one whose glyphs are read far from the font's:
// what another kind of signal (a keyed CW signal, the skirts of a strong one, FSK) makes of
// the font.
// Words at either end of a line made only of pieces that match no glyph are left out: they
// are what came before the text began or after it ended (a crash, what is left of an
// interferer), and say nothing of where the text's words stand.
void TextReader::State::end_line() {
    if (!open) return;
    open = false;
    bool says = read_glyphs >= 2 || (read_glyphs == 1 && whole_glyph);
    bool legible = glyph_costs <=
                   (read_glyphs < short_line ? most_mean_cost : most_long_mean_cost) * read_glyphs;
    if (says && legible && read_glyphs >= line_junk) {
        // The tone's power over the noise's in a column's filter, which is a sum over the
        // column's time: its noise bandwidth is 1 / column. The inner pixels' power tells
        // the tone's best; a line too short to have some has the rest.
        double noise =
            blanks_seen >= blank_columns ? std::min(blank_noise, band_noise) : band_noise;
        double tone = inner_pixels >= tones ? inner_power / double(inner_pixels)
                      : on_pixels > 0       ? on_power / double(on_pixels)
                                            : 0;
        line.snr_db = snr_db(noise > 0 ? tone / noise - 1 : 0, 1 / shape(speed).column_seconds);
        auto junk_word = [&](std::size_t from, std::size_t to) {
            return from < to && unmatched.find('0', from) >= to;
        };
        std::size_t begin = 0, end = line.text.size();
        for (;;) {
            std::size_t word_end = line.text.find(' ', begin);
            if (word_end == std::string::npos || !junk_word(begin, word_end)) break;
            begin = line.text.find_first_not_of(' ', word_end);
        }
        for (;;) {
            std::size_t space = line.text.rfind(' ', end - 1);
            if (space == std::string::npos || space < begin || !junk_word(space + 1, end)) break;
            end = line.text.find_last_not_of(' ', space) + 1;
        }
        line.text = line.text.substr(begin, end - begin);
        done.push_back(line);
    }
    line.text.clear();
    unmatched.clear();
}

void TextReader::State::add(const Glyph &g) {
    std::int64_t first = stretch_start + g.first;
    // Stray bits may have kept the stretch open past the line's end: the line ends first.
    if (open && first - last_end >= line_end) end_line();
    if (open) {
        std::int64_t blank = first - last_end;
        int spaces = blank <= 2 ? 0 : std::max(1, int(std::lround((blank - 1) / 5.0)));
        if (line.text.size() + spaces + 1 > std::size_t(line_chars)) {
            end_line();
        } else {
            line.text.append(std::size_t(spaces), ' ');
            unmatched.append(std::size_t(spaces), '0');
        }
    }
    if (!open) {
        open = true;
        line.first_sample = first_sample[g.first];
        line.centre_hz = centre_hz[g.first];
        line.speed = speed;
        line.text.clear();
        unmatched.clear();
        read_glyphs = 0;
        glyph_costs = 0;
        inner_power = on_power = 0;
        inner_pixels = on_pixels = 0;
        line_junk = 0;
        whole_glyph = false;
    }
    line.text.push_back(g.ch);
    unmatched.push_back(g.matched ? '0' : '1');
    quality += g.ch == '?' ? -1.0 : g.cost == 0 ? 1.0 : 0.5;
    if (g.ch == '?') line_junk++;
    if (g.ch != '?') {
        read_glyphs++;
        glyph_costs += g.cost;
        whole_glyph = whole_glyph || g.cost == 0;
        for (int i = g.first; i < g.first + g.columns; i++)
            for (int j = 0; j < tones; j++) {
                std::uint8_t row = std::uint8_t(1 << j);
                if (!(bits[i].bits & row)) continue;
                on_power += power[i][j];
                on_pixels++;
                if (i > 0 && i + 1 < size && bits[i - 1].bits & row && bits[i + 1].bits & row) {
                    inner_power += power[i][j];
                    inner_pixels++;
                }
            }
    }
    last_end = first + g.columns;
    line.last_sample = first_sample[std::max(g.first, g.first + g.columns - 1)];
    if (line.text.size() >= std::size_t(line_chars)) end_line();
}

// Reads the whole stretch, or when it has grown to the most the matcher takes with no gap
// to end it, only its earlier part: the glyphs that end well before its last columns (the
// cut a read of all of it chose there stands), the rest kept to be read with what follows.
void TextReader::State::read(bool whole) {
    matcher.read(bits, size, glyphs);
    int keep_from = size;
    if (!whole) {
        keep_from = 0;
        for (const Glyph &g : glyphs)
            if (g.first + g.columns + 1 <= size - kept_columns) keep_from = g.first + g.columns + 1;
        if (keep_from == 0) keep_from = size - kept_columns; // nothing read: let it go
    }
    for (const Glyph &g : glyphs)
        if (g.first + g.columns <= keep_from) add(g);
    std::copy(bits + keep_from, bits + size, bits);
    std::copy(first_sample + keep_from, first_sample + size, first_sample);
    std::copy(centre_hz + keep_from, centre_hz + size, centre_hz);
    std::memmove(power, power + keep_from, sizeof power[0] * std::size_t(size - keep_from));
    size -= keep_from;
    stretch_start += keep_from;
    trailing_blank = 0;
    for (int i = size - 1; i >= 0 && bits[i].bits == 0; i--)
        trailing_blank++;
}

TextReader::TextReader(Speed speed) : state_(new State(speed)) {}
TextReader::TextReader(Speed speed, const double (&gains)[tones]) : state_(new State(speed)) {
    double top = *std::max_element(gains, gains + tones);
    if (top <= 0) return;
    for (int j = 0; j < tones; j++)
        state_->gain[j] = state_->now_gain[j] = std::max(least_gain, gains[j] / top);
}
TextReader::~TextReader() {
    delete state_;
}

void TextReader::column(const Column &column) {
    State &s = *state_;
    if (s.holding) {
        double ahead = 0;
        for (float p : column.power)
            ahead = std::max(ahead, double(p));
        s.take(s.held, ahead);
    }
    s.held = column;
    s.holding = true;
}

void TextReader::State::take(const Column &column, double ahead) {
    State &s = *this;
    ColumnBits b = s.decide(column, ahead);
    s.follow_noise(column, b.bits);
    std::int64_t number = s.columns++;
    if (s.size > 0 || b.bits != 0) {
        if (s.size == 0) s.stretch_start = number;
        s.bits[s.size] = b;
        s.first_sample[s.size] = column.first_sample;
        s.centre_hz[s.size] = column.centre_hz;
        std::copy(column.power, column.power + tones, s.power[s.size]);
        s.size++;
        s.trailing_blank = b.bits == 0 ? s.trailing_blank + 1 : 0;
        if (s.trailing_blank >= stretch_end || s.size == GlyphMatcher::max_stretch)
            s.read(s.trailing_blank >= stretch_end);
    }
    if (s.size == 0 && s.open && s.columns - s.last_end >= line_end) s.end_line();
}

void TextReader::finish() {
    State &s = *state_;
    if (s.holding) s.take(s.held, 0);
    s.holding = false;
    if (s.size > 0) s.read(true);
    s.end_line();
}

double TextReader::quality() const {
    return state_->quality;
}

void TextReader::gains(double (&out)[tones]) const {
    std::copy(state_->gain, state_->gain + tones, out);
}

bool TextReader::in_line() const {
    return state_->open;
}

std::vector<Line> TextReader::take_lines() {
    std::vector<Line> out;
    out.swap(state_->done);
    return out;
}

} // namespace reader
