// Recording files as any bytes: `compctl info` and the player's source either
// read them or refuse them with one sentence that names the file, and never
// crash, hang or take memory the file does not describe.
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "fuzz_input.h"
#include "recorded.h"
#include "recording_info.h"

namespace {

const std::string& path() {
    static const std::string p = "/tmp/fuzz_recording_" + std::to_string(::getpid()) + ".mcap";
    return p;
}

void requireOneSentence(const std::runtime_error& e) {
    const std::string what = e.what();
    fuzz::require(what.rfind(path(), 0) == 0, "an error that does not name the file: " + what);
    fuzz::require(what.find('\n') == std::string::npos, "an error of more than one line: " + what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::FILE* f = std::fopen(path().c_str(), "wb");
        if (!f) return 0;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    try {
        fuzz::require(!recording::describeRecording(path()).empty(), "info printed nothing");
    } catch (const std::runtime_error& e) {
        requireOneSentence(e);
    }
    try {
        auto source = recording::openMcapSource(path());
        recording::Sample sample;
        while (source->next(sample))
            fuzz::require(sample.stream < source->streams().size(),
                          "a sample of a stream the file does not have");
    } catch (const std::runtime_error& e) {
        requireOneSentence(e);
    }
    std::remove(path().c_str());
    return 0;
}
