#include "platform/host/outputs/json_file.h"

#include "platform/host/base/line_output.h"

namespace host::outputs {

namespace {

class JsonFile : public Sink {
  public:
    bool open(const std::string &path, std::string &error) {
        return file_.open("--json", path, error);
    }
    // The stream's lock is held: the events come one at a time.
    void take(const Event &event) override { file_.write(event.json); }
    void finish() override { file_.close(); }

  private:
    LineOutput file_;
};

} // namespace

std::shared_ptr<Sink> open_json_file(const std::string &path, std::string &error) {
    auto sink = std::make_shared<JsonFile>();
    if (!sink->open(path, error)) return nullptr;
    return sink;
}

} // namespace host::outputs
