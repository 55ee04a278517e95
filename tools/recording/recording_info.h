// `compctl info FILE`: what a recording holds, from its summary alone (so it
// takes the same time for a small file and a large one).
#pragma once

#include <string>

namespace recording {

// The text `info` prints; throws std::runtime_error with one sentence when
// the file is not a finished recording of ports.
std::string describeRecording(const std::string& path);

}  // namespace recording
