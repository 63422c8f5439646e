// The PC speaker: the timer's channel 2 and the speaker's gate, reduced to what is heard,
// a square-wave tone at a frequency, on or off. The tone is played by the tone output the
// host connects (its own output device), or by nothing before one is.
#pragma once

namespace machine {

struct ToneOutput {
    void (*on)(unsigned frequency_hz);
    void (*off)();
};

class Speaker {
  public:
    void connect(const ToneOutput &output) { output_ = output; }

    // Channel 2 programmed to frequency_hz and the gate opened: traced as "beep F".
    void tone_on(unsigned frequency_hz);
    void tone_off(); // the gate closed

    bool sounding() const { return sounding_; }
    unsigned frequency() const { return frequency_hz_; } // the last one programmed

  private:
    ToneOutput output_{};
    bool sounding_ = false;
    unsigned frequency_hz_ = 0;
};

} // namespace machine
