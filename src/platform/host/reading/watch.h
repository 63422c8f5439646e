// --watch TEXT: the operator is told when a transcript line's text contains one of the
// watched texts (a call sign, a name), without regard to case: one line on standard error,
// a trace line, and a notice in the window's title until a key is pressed in the window.
#pragma once

#include <string>
#include <vector>

namespace host::reading {

// Upper case, as a transcript's text is (ASCII letters only).
std::string upper_case(std::string text);

class Watches {
  public:
    Watches() = default;
    explicit Watches(const std::vector<std::string> &texts); // as given: each upper-cased

    bool empty() const { return texts_.empty(); }
    // The watched texts that text contains, in the order they were given.
    std::vector<std::string> found_in(const std::string &text) const;
    // Tells of each watched text in a line's text: "mthell: watch TEXT: LINE" on standard
    // error, "watch TEXT" in the trace, and the window's notice.
    void tell(const std::string &text, const std::string &line) const;

  private:
    std::vector<std::string> texts_;
};

// The window's notice, safe from every thread: the last watched text found, until a key is
// pressed in the window; empty when there is none.
void set_watch_notice(const std::string &text);
std::string watch_notice();
void clear_watch_notice();

} // namespace host::reading
