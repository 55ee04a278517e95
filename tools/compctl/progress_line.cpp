/*
 * Writes each text on a line of its own or over the previous one, remembering the width to blank
 * out and whether a newline is still owed.
 */
#include "progress_line.h"

#include <unistd.h>

#include <iostream>

namespace compctl {

void ProgressLine::show(const std::string& text, std::chrono::steady_clock::time_point now) {
    m_last = now;
    if (!m_inPlace) {
        m_out << text << "\n";
        m_out.flush();
        return;
    }
    // Blanks cover what a longer line before left.
    const std::size_t pad = m_width > text.size() ? m_width - text.size() : 0;
    m_out << "\r" << text << std::string(pad, ' ');
    m_out.flush();
    m_width = text.size();
    m_open = true;
}

void ProgressLine::finish() {
    // Lets the destructor follow an explicit finish() without a second newline.
    if (!m_open) return;
    m_out << "\n";
    m_out.flush();
    m_open = false;
}

bool isTerminalStderr(const std::ostream& stream) {
    return &stream == &std::cerr && isatty(STDERR_FILENO);
}

}  // namespace compctl
