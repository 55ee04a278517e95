// Text for an operator's terminal: a refusal or an error sentence quotes the
// names it was given, and a name may hold any bytes. Control characters are
// written as escapes, so a sentence stays on its one line and cannot move
// the cursor. Used by the control object's refusals and by compctl.
#pragma once

#include <cstddef>
#include <string>

namespace RTC {

// `text` with \n, \r and \t spelled so and every other control character
// (below 0x20, and 0x7f) as \xNN; other bytes unchanged.
std::string printable(const std::string& text);

// How a sentence quotes outside input (a name a tool sent, a peer's answer):
// its first `keep` bytes, printable(), then "... (N bytes)" when there was
// more, so a refusal or a log line never echoes a whole request.
constexpr std::size_t QUOTED_INPUT_BYTES = 64;
std::string quotedInput(const std::string& text, std::size_t keep = QUOTED_INPUT_BYTES);

}  // namespace RTC
