// How the soak checks report: each condition on one line, PASS or FAIL with
// what was measured, and a check passes when all its conditions did.
#pragma once

#include <string>

namespace soak {

class Verdict {
  public:
    explicit Verdict(std::string check);
    // Prints "  PASS <what>" or "  FAIL <what>" and remembers a failure.
    bool expect(bool ok, const std::string& what);
    // Prints a figure that is not a condition.
    void note(const std::string& what) const;
    // Prints and returns the check's result.
    bool finish() const;

  private:
    std::string m_check;
    bool m_passed = true;
};

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace soak
