// The MT-Hell font, the keying-shape table and the tone synthesis. A character is a run of
// columns; each of the seven font rows has a tone of its own, sounding while its bit is
// set, bottom row lowest. Samples go to the playback ring one at a time.
#include <cmath>

#include "sound/sb16.h"
#include "transmit/mthell.h"

constexpr double twopi = 6.2831852; // the circle constant the tones have always used
constexpr float basefreq = 850.0f;  // no tone sits on it: row j is basefreq + j * step
constexpr float toneamp = 4000.0f;  // per tone; seven together stay under 28000
constexpr int nrows = 7;
constexpr int wordgap = 5; // a space lasts five columns

const char vocab[nlets] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A',
                           'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L',
                           'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W',
                           'X', 'Y', 'Z', '.', ',', '/', '?', '+', '-', '=', '~'};

const letel lets[nlets] = {
    {6, {0x1C, 0x22, 0x41, 0x41, 0x22, 0x1C, 0x00}}, // 0
    {3, {0x21, 0x7F, 0x01, 0x00, 0x00, 0x00, 0x00}}, // 1
    {5, {0x21, 0x43, 0x45, 0x49, 0x31, 0x00, 0x00}}, // 2
    {5, {0x44, 0x41, 0x51, 0x69, 0x46, 0x00, 0x00}}, // 3
    {6, {0x04, 0x0C, 0x14, 0x24, 0x7F, 0x04, 0x00}}, // 4
    {5, {0x72, 0x51, 0x51, 0x51, 0x4E, 0x00, 0x00}}, // 5
    {5, {0x06, 0x19, 0x29, 0x49, 0x06, 0x00, 0x00}}, // 6
    {6, {0x41, 0x42, 0x44, 0x48, 0x50, 0x60, 0x00}}, // 7
    {5, {0x3E, 0x49, 0x49, 0x49, 0x3E, 0x00, 0x00}}, // 8
    {5, {0x38, 0x49, 0x4A, 0x4B, 0x38, 0x00, 0x00}}, // 9
    {5, {0x1F, 0x28, 0x48, 0x28, 0x1F, 0x00, 0x00}}, // A
    {6, {0x41, 0x7F, 0x49, 0x49, 0x49, 0x36, 0x00}}, // B
    {5, {0x3E, 0x41, 0x41, 0x41, 0x22, 0x00, 0x00}}, // C
    {6, {0x41, 0x7F, 0x41, 0x41, 0x41, 0x3E, 0x00}}, // D
    {5, {0x7F, 0x49, 0x49, 0x49, 0x41, 0x00, 0x00}}, // E
    {5, {0x7F, 0x48, 0x48, 0x48, 0x40, 0x00, 0x00}}, // F
    {5, {0x3E, 0x41, 0x49, 0x49, 0x2E, 0x00, 0x00}}, // G
    {5, {0x7F, 0x08, 0x08, 0x08, 0x7F, 0x00, 0x00}}, // H
    {3, {0x41, 0x7F, 0x41, 0x00, 0x00, 0x00, 0x00}}, // I
    {5, {0x06, 0x41, 0x41, 0x7F, 0x40, 0x00, 0x00}}, // J
    {5, {0x7F, 0x08, 0x14, 0x22, 0x41, 0x00, 0x00}}, // K
    {5, {0x7F, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00}}, // L
    {7, {0x7F, 0x20, 0x10, 0x08, 0x10, 0x20, 0x7F}}, // M
    {6, {0x7F, 0x20, 0x10, 0x08, 0x04, 0x7F, 0x00}}, // N
    {5, {0x7F, 0x41, 0x41, 0x41, 0x7F, 0x00, 0x00}}, // O
    {6, {0x7F, 0x48, 0x48, 0x48, 0x30, 0x00, 0x00}}, // P (its sixth column is blank)
    {5, {0x7F, 0x41, 0x45, 0x43, 0x7F, 0x00, 0x00}}, // Q
    {5, {0x7F, 0x48, 0x48, 0x4C, 0x33, 0x00, 0x00}}, // R
    {5, {0x32, 0x49, 0x49, 0x49, 0x26, 0x00, 0x00}}, // S
    {5, {0x40, 0x40, 0x7F, 0x40, 0x40, 0x00, 0x00}}, // T
    {5, {0x7E, 0x01, 0x01, 0x01, 0x7E, 0x00, 0x00}}, // U
    {5, {0x78, 0x04, 0x03, 0x04, 0x78, 0x00, 0x00}}, // V
    {7, {0x7F, 0x02, 0x04, 0x08, 0x04, 0x02, 0x7F}}, // W
    {7, {0x41, 0x22, 0x14, 0x08, 0x14, 0x22, 0x41}}, // X
    {7, {0x40, 0x20, 0x10, 0x0F, 0x10, 0x20, 0x40}}, // Y
    {6, {0x41, 0x43, 0x45, 0x49, 0x51, 0x61, 0x00}}, // Z
    {2, {0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}}, // .
    {2, {0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00}}, // ,
    {7, {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40}}, // /
    {5, {0x20, 0x40, 0x45, 0x48, 0x30, 0x00, 0x00}}, // ?
    {5, {0x08, 0x08, 0x3E, 0x08, 0x08, 0x00, 0x00}}, // +
    {5, {0x08, 0x08, 0x08, 0x08, 0x08, 0x00, 0x00}}, // -
    {5, {0x14, 0x14, 0x14, 0x14, 0x14, 0x00, 0x00}}, // =
    {2, {0x7F, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00}}, // ~ (all tones: the tune-up signal)
};

float rcos1[nrcos];
letel tmplet;

// The first half-period of a raised cosine in nrcos steps, ending at exactly 1.
void initrcos() {
    for (int i = 0; i < nrcos; i++)
        rcos1[i] = (float)(0.5 * (1.0 - std::cos((i + 1) * twopi / (2 * nrcos))));
}

static void zeros(long n) {
    for (long i = 0; i < n; i++)
        putdat(0);
}

// Keying factor of one row's tone at sample li (1..s) of column k (1..nel): a tone rises
// where the glyph or the row's run of set bits begins and falls where it ends, so a row
// that stays on from column to column sounds without a break.
static float keyfact(int k, int li, long s, int bit) {
    if (k == 1 && li < nrcos) return rcos1[li - 1];
    if (k == tmplet.nel && s - li < nrcos) return rcos1[s - li];
    if (k > 1 && li < nrcos && !(tmplet.el[k - 2] & bit)) return rcos1[li - 1];
    if (k < tmplet.nel && s - li < nrcos && !(tmplet.el[k] & bit)) return rcos1[s - li];
    return 1.0f;
}

// Queues character c at speed 1 (Fast) or 2 (Slow). " " is a word gap and "c" one blank
// column; other characters without a glyph queue nothing.
void mthellsend(int c, int speed) {
    float lengel = speed == 2 ? 1.0f : 0.1f;    // seconds per column
    float freqstep = speed == 2 ? 5.0f : 25.0f; // Hz between rows
    int r = basesamplerate;

    if (c == ' ') {
        zeros((long)(lengel * wordgap * r));
        return;
    }
    if (c == 'c') {
        zeros((long)(r * lengel));
        return;
    }
    int i = 0;
    while (i < nlets && vocab[i] != c)
        i++;
    if (i == nlets) return;

    tmplet = lets[i];
    int nel = tmplet.nel;
    std::int32_t sectints = (std::int32_t)(r * lengel);
    std::int32_t totints = sectints * nel;
    float ftints = (float)totints;
    float tlen = nel * lengel;
    float z = (float)(tlen * twopi);
    std::int32_t cntints = 1;

    // Every row's phase comes from the one running sample number of the glyph, so the
    // time step per sample is tlen / totints.
    for (int k = 1; k <= nel; k++) {
        for (int li = 1; li <= sectints; li++) {
            float z1 = cntints / ftints;
            float part = 0.0f;
            for (int j = 1; j <= nrows; j++) {
                int bit = 1 << (j - 1);
                if (!(tmplet.el[k - 1] & bit)) continue;
                float fact = keyfact(k, li, sectints, bit);
                // The product of two floats and a small whole frequency: the argument
                // formed in long double is exact, rounded once on its way to sin.
                long double arg = (long double)(basefreq + j * freqstep) * ((long double)z1 * z);
                part = (float)(part + fact * std::sin((double)arg));
            }
            cntints++;
            putdat((std::int16_t)((double)part * toneamp));
        }
    }
    zeros(sectints); // the blank column between characters
}
