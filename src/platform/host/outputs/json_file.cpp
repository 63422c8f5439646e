#include "platform/host/outputs/json_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/run/exit.h"
#include "platform/host/run/line_file.h"

namespace host::outputs {

namespace {

class JsonFile : public Sink {
  public:
    explicit JsonFile(std::string path) : path_(std::move(path)) {}

    bool open(std::string &error) {
        if (path_ == "-") {
            file_.open_stdout();
            return true;
        }
        if (file_.open(path_, LineFile::Mode::append)) return true;
        error = "cannot write --json " + path_ + ": " + std::strerror(errno);
        return false;
    }

    // The stream's lock is held: the events come one at a time.
    void take(const Event &event) override {
        if (file_.is_open() && !file_.write_line(event.json)) failed(file_.error());
    }

    void finish() override {
        if (!file_.is_open()) return;
        if (!file_.close()) {
            std::fprintf(stderr, "mthell: --json %s: cannot complete it: %s\n", path_.c_str(),
                         std::strerror(errno ? errno : EIO));
            output_incomplete();
        }
    }

  private:
    void failed(int error) {
        if (path_ == "-" && error == EPIPE)
            std::fprintf(stderr,
                         "mthell: --json -: standard output was closed; the rest is not written\n");
        else
            std::fprintf(stderr,
                         "mthell: --json %s: cannot write it: %s; the rest is not written\n",
                         path_.c_str(), std::strerror(error));
        output_incomplete();
    }

    std::string path_;
    LineFile file_;
};

} // namespace

std::shared_ptr<Sink> open_json_file(const std::string &path, std::string &error) {
    auto sink = std::make_shared<JsonFile>(path);
    if (!sink->open(error)) return nullptr;
    return sink;
}

} // namespace host::outputs
