// Text for the operator's terminal: an error sentence quotes the words it
// was given, and a word may hold any bytes. Control characters are written
// as escapes, so a sentence stays on its one line and cannot move the cursor.
#pragma once

#include <string>

namespace compctl {

// `text` with \n, \r and \t spelled so and every other control character
// (below 0x20, and 0x7f) as \xNN; other bytes unchanged.
std::string printable(const std::string& text);

}  // namespace compctl
