// Numbers typed by an operator: the whole word must be the number, and a
// value that is not finite or out of range is refused with a sentence that
// quotes the word.
#pragma once

#include <string>

namespace compctl {

// A finite double ("1", "-2.5", "3e2"); refuses junk, trailing characters,
// NaN, infinities and values that overflow.
bool parseNumber(const std::string& word, double* out, std::string* error);

// A whole number from `min` to `max` in decimal digits only.
bool parseCount(const std::string& word, unsigned long min, unsigned long max, unsigned long* out,
                std::string* error);

// The shortest of %.15g, %.16g, %.17g that reads back as the same double:
// 0.1 stays "0.1" and every value survives the trip through text.
std::string exactNumber(double v);

}  // namespace compctl
