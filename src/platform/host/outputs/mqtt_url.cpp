/*
 * Turns the text of --mqtt into an MqttUrl, or into a one-line reason why it is not one.
 * parse_mqtt_url cuts the text from the left: the scheme, then user, host and port up to the first
 * slash, then the topic, which check_topic judges whether it was given or made from the host name.
 * Refusals go through fail(), and the caller's url is written only once all parts have passed.
 * machine_name() gives a name that fits in one topic level.
 */
#include "platform/host/outputs/mqtt_url.h"

#include <mosquitto.h>
#include <unistd.h>

#include <climits>

#include "platform/host/base/host_port.h"

namespace host::outputs {

namespace {

constexpr int mqtt_port = 1883;
constexpr int mqtts_port = 8883;
// Room for "/" and the longest event's name within MQTT's 65535 bytes of a topic.
constexpr std::size_t longest_topic = 65000;

bool fail(std::string &error, const std::string &why) {
    error = "--mqtt: " + why;
    return false;
}

// MQTT's rules for a topic one publishes to, as the messages say them.
bool check_topic(const std::string &topic, std::string &error) {
    if (topic.find_first_of("+#") != std::string::npos)
        return fail(error, "the topic " + topic +
                               " holds an MQTT wildcard (+ or #): events are published to one "
                               "topic, not a pattern");
    // The test for an empty topic stands first because front() and back() need at least one
    // character.
    if (topic.empty() || topic.front() == '/' || topic.back() == '/' ||
        topic.find("//") != std::string::npos)
        return fail(error, "the topic " + topic + " has an empty level (a/b, not a//b, /a or a/)");
    if (topic.front() == '$')
        return fail(error, "the topic " + topic + " begins with $, which is the broker's own");
    if (topic.size() > longest_topic) return fail(error, "the topic is longer than MQTT allows");
    // The length test above keeps the size well within int for this call.
    if (mosquitto_validate_utf8(topic.data(), int(topic.size())) != MOSQ_ERR_SUCCESS)
        return fail(error, "the topic is not valid UTF-8 text");
    return true;
}

} // namespace

std::string MqttUrl::where() const {
    std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return name + ":" + std::to_string(port);
}

std::string machine_name() {
    // gethostname may leave a cut name without its terminator; the zeroed last byte, kept out of
    // its reach, ends the text.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "station";
    std::string text = name;
    // A name that could not be a topic's level still names the station.
    for (char &c : text)
        if (c == '+' || c == '#' || c == '/') c = '_';
    // The loop has already turned $a/b into $a_b; this makes it _a_b.
    if (text.front() == '$') text.front() = '_';
    return text;
}

bool parse_mqtt_url(const std::string &text, const std::string &host_name, MqttUrl &url,
                    std::string &error) {
    MqttUrl u;
    std::string rest;
    if (text.rfind("mqtt://", 0) == 0) {
        u.port = mqtt_port;
        rest = text.substr(7);
    } else if (text.rfind("mqtts://", 0) == 0) {
        u.tls = true;
        u.port = mqtts_port;
        rest = text.substr(8);
    } else {
        std::size_t scheme = text.find("://");
        if (scheme == std::string::npos)
            return fail(error, "must be mqtt://[USER@]HOST[:PORT][/TOPIC] (mqtts://... for TLS)");
        // Only the scheme is quoted, so that a password further on in the text is not repeated.
        return fail(error, "the scheme must be mqtt:// or mqtts:// (TLS), not " +
                               text.substr(0, scheme + 3));
    }
    std::size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    // The last @ ends the user name: a@b@host is the user a@b on host.
    std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        std::string user = authority.substr(0, at);
        if (user.find(':') != std::string::npos)
            return fail(error, std::string("the password is never given on the command line, "
                                           "where every user of the machine can read it: give "
                                           "mqtt://USER@HOST and the password in the "
                                           "environment variable ") +
                                   mqtt_password_variable);
        if (user.empty()) return fail(error, "the user name before @ is empty");
        u.user = user;
        authority = authority.substr(at + 1);
    }
    HostPort where;
    std::string why;
    if (!split_host_port(authority, where, why)) return fail(error, why);
    u.host = where.host;
    if (!where.port.empty()) u.port = where.port_number();
    if (u.host.empty()) return fail(error, "no broker is named: mqtt://HOST...");
    u.topic = slash == std::string::npos ? "mthell/" + host_name : rest.substr(slash + 1);
    if (!check_topic(u.topic, error)) return false;
    url = u;
    return true;
}

} // namespace host::outputs
