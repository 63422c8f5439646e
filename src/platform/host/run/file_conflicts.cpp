#include "platform/host/run/file_conflicts.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/host/audio/card_setup.h"
#include "platform/host/run/terminal_files.h"

namespace host {

namespace {

namespace fs = std::filesystem;

constexpr int symlink_hops = 40; // as the kernel allows in one path

// What a name or a descriptor stands for. A device, or a descriptor that is not open, has
// no identity to clash with.
struct FileId {
    bool known = false;
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path; // of a file not yet made: absolute, normalized, its links followed
};

bool clashes_by_kind(mode_t mode) {
    return S_ISREG(mode) || S_ISFIFO(mode);
}

// The absolute path a file not yet made will have: a dangling link is followed to where
// its target will be.
std::string path_to_be(const std::string &name) {
    std::error_code error;
    fs::path p = fs::absolute(name, error);
    if (error) return "";
    for (int hop = 0; hop < symlink_hops; ++hop) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        fs::path target = fs::read_symlink(p, error);
        if (error) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    p = fs::weakly_canonical(p, error);
    return error ? "" : p.lexically_normal().string();
}

FileId of_path(const std::string &name) {
    FileId id;
    struct stat st;
    if (::stat(name.c_str(), &st) == 0) {
        id.known = clashes_by_kind(st.st_mode);
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        return id;
    }
    id.path = path_to_be(name);
    id.known = !id.path.empty();
    return id;
}

FileId of_descriptor(int fd) {
    FileId id;
    struct stat st;
    if (::fstat(fd, &st) != 0) return id;
    id.known = clashes_by_kind(st.st_mode);
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
}

bool same(const FileId &a, const FileId &b) {
    if (!a.known || !b.known || a.exists != b.exists) return false;
    return a.exists ? a.dev == b.dev && a.ino == b.ino : a.path == b.path;
}

struct Input {
    std::string reads; // "--rx reads", "--rx - reads on standard input"
    FileId id;
};

struct Output {
    std::string option; // "--trace"
    std::string name;   // "--trace out.txt", or "standard output (--tx -)"
    bool on_stdout = false;
    FileId id;
};

std::vector<Input> inputs_of(const Options &o) {
    std::vector<Input> inputs;
    if (o.rx == "-")
        inputs.push_back({"--rx - reads on standard input", of_descriptor(STDIN_FILENO)});
    else if (names_a_file(o.rx))
        inputs.push_back({"--rx reads", of_path(o.rx)});
    if (o.keys == "-")
        inputs.push_back({"--keys - reads on standard input", of_descriptor(STDIN_FILENO)});
    else if (!o.keys.empty())
        inputs.push_back({"--keys reads", of_path(o.keys)});
    return inputs;
}

std::vector<Output> outputs_of(const Options &o) {
    std::vector<Output> outputs;
    auto add = [&](const std::string &option, const std::string &value, bool is_file) {
        if (value == "-")
            outputs.push_back(
                {option, "standard output (" + option + " -)", true, of_descriptor(STDOUT_FILENO)});
        else if (is_file)
            outputs.push_back({option, option + " " + value, false, of_path(value)});
    };
    add("--tx", o.tx, names_a_file(o.tx) && o.tx != "none");
    add("--record", o.record, !o.record.empty());
    add("--trace", o.trace, !o.trace.empty());
    add("--transcript", o.transcript, !o.transcript.empty());
    add("--json", o.json, !o.json.empty());
    // A headless run copies the console to standard output unless an option takes it.
    if (o.display == "headless" && !stdout_taken(o))
        outputs.push_back({"the console copy", "standard output (the console copy)", true,
                           of_descriptor(STDOUT_FILENO)});
    return outputs;
}

// What the refusal keeps. Standard output was opened by the shell, which may have emptied
// the file already.
std::string left_as_it_is(const Output &out) {
    return out.on_stdout ? "" : "; it is left as it is";
}

struct StationFile {
    std::string what; // "settings file DEFAULT.TXT"
    FileId id;
};

std::vector<StationFile> station_files(const std::string &dir) {
    std::vector<StationFile> files;
    for (std::string name : terminal_files) {
        bool settings = name == "DEFAULT.TXT";
        files.push_back(
            {(settings ? "settings file " : "saved picture ") + name, of_path(dir + "/" + name)});
        // Where earlier versions wrote the new settings before renaming them into place.
        if (settings)
            files.push_back({"new settings file DEFAULT.NEW", of_path(dir + "/DEFAULT.NEW")});
    }
    return files;
}

} // namespace

bool stdout_taken(const Options &o) {
    return o.tx == "-" || o.transcript == "-" || o.json == "-";
}

std::string conflicting_files(const Options &o, const std::string &station_dir) {
    if (o.rx == "-" && o.keys == "-")
        return "--rx - and --keys - cannot both read standard input (put the key script in a file)";
    if (o.tx == "-" && o.record == "-")
        return "--tx - and --record cannot both write standard output";
    // The options that may write standard output, two at a time.
    const std::pair<const char *, const std::string *> writers[] = {
        {"--tx", &o.tx}, {"--record", &o.record}, {"--transcript", &o.transcript},
        {"--json", &o.json}};
    for (std::size_t i = 0; i < std::size(writers); ++i)
        for (std::size_t j = i + 1; j < std::size(writers); ++j)
            if (*writers[i].second == "-" && *writers[j].second == "-")
                return std::string(writers[i].first) + " - and " + writers[j].first +
                       " - cannot both write standard output";
    std::vector<Input> inputs = inputs_of(o);
    std::vector<Output> outputs = outputs_of(o);
    for (const Output &out : outputs)
        for (const Input &in : inputs)
            if (same(out.id, in.id))
                return out.name + " is the file " + in.reads + left_as_it_is(out);
    for (std::size_t i = 0; i < outputs.size(); ++i)
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            const Output &a = outputs[i], &b = outputs[j];
            if (a.on_stdout && b.on_stdout) continue; // one stream, said above where it matters
            if (!same(a.id, b.id)) continue;
            if (a.on_stdout || b.on_stdout) {
                const Output &file = a.on_stdout ? b : a, &out = a.on_stdout ? a : b;
                return file.name + " is the file of " + out.name;
            }
            return a.option + " and " + b.option + " name the same file " +
                   b.name.substr(b.option.size() + 1);
        }
    std::vector<StationFile> station = station_files(station_dir);
    for (const Output &out : outputs)
        for (const StationFile &file : station)
            if (same(out.id, file.id))
                return out.name + " is the terminal's " + file.what + left_as_it_is(out);
    return "";
}

} // namespace host
