// The broker of --mqtt: mqtt://[USER@]HOST[:PORT][/TOPIC], or mqtts:// for TLS. An IPv6
// address is written in brackets; the port is 1883 (8883 with TLS) unless given; the topic
// is mthell/HOSTNAME unless given. A password is never part of it: it comes from the
// environment (MTHELL_MQTT_PASSWORD), since every user of the machine can read a command line.
#pragma once

#include <string>

namespace host::outputs {

struct MqttUrl {
    bool tls = false;
    std::string user; // empty: an anonymous login
    std::string host; // without the brackets of an IPv6 address
    int port = 0;
    std::string topic; // the events go to TOPIC/EVENT, the station's state to TOPIC/status

    std::string where() const; // "HOST:PORT", "[::1]:1883", as the messages name the broker
};

constexpr const char *mqtt_password_variable = "MTHELL_MQTT_PASSWORD";

// False, with a one-line reason in error (that never repeats a password given in it), when
// text is not such a URL. host_name: the machine's name, for the default topic.
bool parse_mqtt_url(const std::string &text, const std::string &host_name, MqttUrl &url,
                    std::string &error);

// The machine's name as gethostname gives it ("station" when it has none).
std::string machine_name();

} // namespace host::outputs
