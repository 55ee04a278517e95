// A progress line for a command that runs until stopped (`record`, `play`):
// about once a second, rewritten in place ('\r') on a terminal, one plain
// line each time otherwise (a log file gets whole lines).
#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace compctl {

class ProgressLine {
  public:
    ProgressLine(std::ostream& out, bool inPlace) : m_out(out), m_inPlace(inPlace) {}
    ~ProgressLine() { finish(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // True once a second has passed since the last line (or the start).
    bool due(std::chrono::steady_clock::time_point now) const {
        return now - m_last >= std::chrono::seconds(1);
    }
    void show(const std::string& text, std::chrono::steady_clock::time_point now);
    // Ends a line rewritten in place, so what follows starts on its own.
    void finish();

  private:
    std::ostream& m_out;
    bool m_inPlace;
    bool m_open = false;  // a line in place is on the terminal without its newline
    std::size_t m_width = 0;
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

// True when `stream` is the process's stderr and that is a terminal.
bool isTerminalStderr(const std::ostream& stream);

}  // namespace compctl
