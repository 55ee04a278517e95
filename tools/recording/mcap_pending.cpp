// Stands in for the MCAP files until their writer and reader are built: the
// commands that record and play link against it and report the sentence.
#include <stdexcept>

#include "recorded.h"

namespace recording {

std::unique_ptr<Sink> openMcapSink(const std::string&) {
    throw std::runtime_error("MCAP files are not built yet");
}

std::unique_ptr<Source> openMcapSource(const std::string&) {
    throw std::runtime_error("MCAP files are not built yet");
}

}  // namespace recording
