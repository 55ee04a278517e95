// compctl's command line and its wiring files, as any words and any text:
// parsing returns a command, a help text or one error sentence, and never
// crashes or ends the program. A command it returns carries only finite
// numbers; a wiring it accepts lists its steps in line order. The first
// byte picks the command line (words separated by NUL bytes) or a wiring
// file (the text).
#include <cmath>
#include <cstdlib>

#include "command_line.h"
#include "fuzz_input.h"
#include "wiring.h"

namespace {

bool parsing = false;

// Parsing must never call exit(): if it does while an input is parsed, the
// fuzzer is told with a crash.
void exitDuringParse() {
    if (parsing) {
        std::fputs("fuzz: exit() called while parsing\n", stderr);
        std::abort();
    }
}

bool allFinite(const compctl::Command& command) {
    for (double v : command.values)
        if (!std::isfinite(v)) return false;
    const compctl::RefSpec& r = command.ref;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(r.xyz[i]) || !std::isfinite(r.abc[i]) || !std::isfinite(r.axis[i]))
            return false;
    return std::isfinite(r.angle);
}

void commandLine(const std::string& text) {
    std::vector<std::string> words = fuzz::split(text, '\0');
    if (words.size() == 1 && words[0].empty()) words.clear();
    const compctl::ParseResult result = compctl::parseCommandLine(words);
    using Kind = compctl::ParseResult::Kind;
    if (result.kind == Kind::Error) {
        fuzz::require(!result.text.empty(), "an error without a sentence");
        fuzz::require(result.text.find('\n') == std::string::npos,
                      "an error of more than one line: " + result.text);
    } else if (result.kind == Kind::Help) {
        fuzz::require(!result.text.empty(), "an empty help text");
    } else {
        fuzz::require(allFinite(result.command), "a command with a number that is not finite");
    }
}

void wiringFile(const std::string& text) {
    compctl::Wiring wiring;
    std::string error;
    if (!compctl::parseWiring(text, "fuzz.wiring", &wiring, &error)) {
        fuzz::require(error.rfind("fuzz.wiring:", 0) == 0, "an error without its place: " + error);
        return;
    }
    const int lines = static_cast<int>(fuzz::split(text, '\n').size());
    int previous = 0;
    for (const compctl::WiringStep& step : wiring.steps) {
        fuzz::require(step.line > previous && step.line <= lines, "a step out of line order");
        fuzz::require(allFinite(step.command), "a step with a number that is not finite");
        previous = step.line;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::atexit(exitDuringParse);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const bool wiring = in.byte() & 1;
    const std::string text = in.rest();
    parsing = true;
    if (wiring)
        wiringFile(text);
    else
        commandLine(text);
    parsing = false;
    return 0;
}
