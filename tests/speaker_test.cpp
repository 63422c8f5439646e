// The PC speaker as a device of the machine: sound() and nosound() program it, it reports
// each tone as the event "beep F" and has its tone output play it, in that order.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/machine/events.h"
#include "platform/speaker.h"
#include "support.h"

using namespace testing_support;

namespace {

// What reached the host, events and tones in one list, in the order they came.
std::vector<std::string> heard;

void keep_event(const char *name, const char *details_format, va_list details) {
    std::string line = name;
    if (details_format) {
        char text[128];
        std::vsnprintf(text, sizeof text, details_format, details);
        line += std::string(" ") + text;
    }
    heard.push_back("event " + line);
}

void keep_on(unsigned frequency_hz) {
    heard.push_back("on " + std::to_string(frequency_hz));
}
void keep_off() {
    heard.push_back("off");
}

class Speaker : public ::testing::Test {
  protected:
    void SetUp() override {
        heard.clear();
        fresh_machine().speaker.connect({keep_on, keep_off});
        machine::install_event_sink(keep_event);
    }
    void TearDown() override { machine::install_event_sink(nullptr); }
};

TEST_F(Speaker, ToneIsTracedThenPlayedAndSwitchedOff) {
    machine::Speaker &speaker = machine::pc().speaker;
    EXPECT_FALSE(speaker.sounding());
    sound(800);
    EXPECT_TRUE(speaker.sounding());
    EXPECT_EQ(speaker.frequency(), 800u);
    sound(1200); // retuned while on
    EXPECT_EQ(speaker.frequency(), 1200u);
    nosound();
    EXPECT_FALSE(speaker.sounding());
    EXPECT_EQ(heard, (std::vector<std::string>{"event beep 800", "on 800", "event beep 1200",
                                               "on 1200", "off"}));
}

// Without a tone output (a machine built alone has none) the tone is still traced, and
// nothing else happens.
TEST_F(Speaker, WithoutAnOutputTheToneIsOnlyTraced) {
    machine::pc().speaker.connect({});
    sound(500);
    nosound();
    EXPECT_EQ(heard, (std::vector<std::string>{"event beep 500"}));
}

} // namespace
