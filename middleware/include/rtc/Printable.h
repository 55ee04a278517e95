// Text for an operator's terminal: a refusal or an error sentence quotes the
// names it was given, and a name may hold any bytes. Control characters are
// written as escapes, so a sentence stays on its one line and cannot move
// the cursor. Used by the control object's refusals and by compctl.
#pragma once

#include <string>

namespace RTC {

// `text` with \n, \r and \t spelled so and every other control character
// (below 0x20, and 0x7f) as \xNN; other bytes unchanged.
std::string printable(const std::string& text);

}  // namespace RTC
