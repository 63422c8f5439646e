/*
 * Links the rig library's debug callback to the caller that wants the reason for one failed call.
 * A LibraryReasons object points a thread-local pointer at the caller's string, the callback fills
 * that string while the library works, and library_reason joins it to the text of the error code.
 * The callback must have been installed by quiet_library first, or nothing is collected.
 */
#include "platform/host/rig/rig_library.h"

#include <hamlib/rig.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <mutex>
#include <vector>

namespace host::rig {

namespace {

// Null outside the life of a LibraryReasons; messages that arrive then are dropped.
thread_local std::string *collecting = nullptr;

// A message of the library, one line at a time, with its function's name in front.
int collect(enum rig_debug_level_e level, rig_ptr_t, const char *format, va_list args) {
    // A filled string is left alone, so the first error stays and later ones cannot replace it.
    // Higher levels are less severe, so warnings and chatter stop here.
    if (!collecting || !collecting->empty() || level > RIG_DEBUG_ERR) return 0;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = text;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    // "serial_open: Unable to open ..." without "serial_open: " (or "read_string(): ").
    std::size_t colon = line.find(": ");
    // The prefix goes only if it looks like a function name: "Unable to open: busy" has spaces
    // before its colon and stays whole.
    if (colon != std::string::npos &&
        std::all_of(line.begin(), line.begin() + long(colon), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '(' || c == ')';
        }))
        line = line.substr(colon + 2);
    // A newline inside the message would break the one-line reason. The unsigned cast keeps bytes
    // above 127 from counting as negative and being blanked.
    for (char &c : line)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    *collecting = line;
    return 0;
}

} // namespace

void quiet_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        rig_set_debug(RIG_DEBUG_ERR);
        rig_set_debug_callback(collect, nullptr);
    });
}

// The earlier target is saved before it is replaced, so scopes can nest and the outer one resumes
// afterwards. The string must outlive this object.
LibraryReasons::LibraryReasons(std::string &detail) : previous_(collecting) {
    detail.clear();
    collecting = &detail;
}

LibraryReasons::~LibraryReasons() {
    collecting = previous_;
}

std::string library_reason(int code, const std::string &detail) {
    std::string text = rigerror2(code);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    if (text.empty()) text = "error " + std::to_string(code);
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

int list_rigs(std::FILE *out) {
    quiet_library();
    rig_load_all_backends();
    struct Model {
        unsigned number;
        std::string maker, name, status;
    };
    std::vector<Model> models;
    rig_list_foreach(
        [](const struct rig_caps *caps, rig_ptr_t data) {
            // The callback is a C function pointer and cannot capture, so the vector arrives
            // through data. Null names become empty strings, because a std::string must not be
            // built from null.
            static_cast<std::vector<Model> *>(data)->push_back(
                {unsigned(caps->rig_model), caps->mfg_name ? caps->mfg_name : "",
                 caps->model_name ? caps->model_name : "", rig_strstatus(caps->status)});
            return 1; // go on
        },
        &models);
    std::sort(models.begin(), models.end(),
              [](const Model &a, const Model &b) { return a.number < b.number; });
    std::fprintf(out, "%7s  %-20s %-24s %s\n", "model", "maker", "name", "status");
    for (const Model &m : models)
        std::fprintf(out, "%7u  %-20s %-24s %s\n", m.number, m.maker.c_str(), m.name.c_str(),
                     m.status.c_str());
    std::fprintf(out, "--rig MODEL:DEVICE[:BAUD], or --rig rigctld[:HOST[:PORT]] for model 2\n");
    return 0;
}

} // namespace host::rig
