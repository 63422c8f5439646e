// The CW identification: "DE " and the call sign in Morse code on an 850 Hz tone, every
// element shaped at both ends by the keying ramp.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "shell/settings.h"
#include "sound/sb16.h"
#include "transmit/mthell.h"

constexpr int cwrate = 11025;    // playback rate of every transmission
constexpr float cwfreq = 850.0f; // the tone (bf)
constexpr float cwamp = 15000.0f;
constexpr float tp = 6.283185f;
constexpr float dotlen = 0.067f; // seconds: a dot, and the gap after every element
constexpr float dashlen = 0.2f;  // a dash, and the extra gap after every character
constexpr float spacelen = 0.4f; // a space between words

// Element counts and patterns from ',' to 'Z'. A set bit is a dash; with L elements the
// first one sent is bit L-1. '-' and '@' send nothing but the character gap.
const std::int16_t length[nmorse] = {
    6, 0, 6, 5,                            // , - . /
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5,          // 0 .. 9
    6, 5, 6, 5, 6, 6, 0,                   // : ; < = > ? @
    2, 4, 4, 3, 1, 4, 3, 4, 2, 4, 3, 4, 2, // A .. M
    2, 3, 4, 4, 3, 3, 1, 3, 4, 3, 4, 4, 4, // N .. Z
};
const std::int8_t letts[nmorse] = {
    0x33, 0x00, 0x15, 0x12,                                                       // , - . /
    0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00, 0x10, 0x18, 0x1C, 0x1E,                   // 0 .. 9
    0x05, 0x0A, 0x21, 0x11, 0x16, 0x0C, 0x00,                                     // : ; < = > ? @
    0x01, 0x08, 0x0A, 0x04, 0x00, 0x02, 0x06, 0x00, 0x00, 0x07, 0x05, 0x04, 0x03, // A .. M
    0x02, 0x07, 0x06, 0x0D, 0x02, 0x00, 0x01, 0x01, 0x01, 0x03, 0x09, 0x0B, 0x0C, // N .. Z
};

static void silence(long n) {
    for (long i = 0; i < n; i++)
        putdat(0);
}

// One dot or dash: the tone's phase starts at zero, it rises over the first nrcos samples
// and falls over the last, and its final sample is 0.
static void element(float lengel) {
    int r = basesamplerate;
    float fns = r * lengel;
    long ns = (long)fns;
    for (long i = 1; i <= ns; i++) {
        float part =
            (float)std::sin((double)((long double)i / fns * ((long double)tp * lengel * cwfreq)));
        if (i <= nrcos) part = rcos1[i - 1] * part;
        if (ns - i >= 1 && ns - i <= nrcos) part = rcos1[ns - i - 1] * part;
        if (ns == i) part = 0.0f;
        putdat((std::int16_t)((double)part * cwamp));
    }
}

static void sendchar(unsigned char ch) {
    int r = basesamplerate;
    if (ch == ' ') {
        silence((long)(r * spacelen));
        return;
    }
    // A character the table does not cover sends the character gap alone, like '-'.
    int index = ch - morsefirst;
    int l = (index >= 0 && index < nmorse) ? length[index] : 0;
    for (int e = 1; e <= l; e++) {
        element((letts[index] >> (l - e)) & 1 ? dashlen : dotlen);
        silence((long)(r * dotlen));
    }
    silence((long)(r * dashlen));
}

void cwid() {
    char cs[14];
    std::memset(data, 0, dmabufsize); // the first half the card plays is silence
    basesamplerate = cwrate;
    initdsp_tx();
    std::snprintf(cs, sizeof cs, "DE %s", callsign);
    for (const char *p = cs; *p; p++)
        sendchar((unsigned char)*p);
    silence(basesamplerate / 2); // the tail lets the last half play out
    settxdn();
}
