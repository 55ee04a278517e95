/*
 * Prints a check's conditions as they are tested and folds them into one result. A failure clears
 * a flag that nothing sets again, so finish() also passes a check without conditions. Each line is
 * flushed at once, so it survives a later crash.
 */
#include "verdict.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace soak {

Verdict::Verdict(std::string check) : m_check(std::move(check)) {
    std::printf("== %s\n", m_check.c_str());
    std::fflush(stdout);
}

bool Verdict::expect(bool ok, const std::string& what) {
    std::printf("  %s %s\n", ok ? "PASS" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) m_passed = false;
    return ok;
}

void Verdict::note(const std::string& what) const {
    std::printf("       %s\n", what.c_str());
    std::fflush(stdout);
}

bool Verdict::finish() const {
    std::printf("%s: %s\n\n", m_check.c_str(), m_passed ? "PASS" : "FAIL");
    std::fflush(stdout);
    return m_passed;
}

std::string format(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    // Longer text is cut to 511 characters plus the terminator.
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

}  // namespace soak
