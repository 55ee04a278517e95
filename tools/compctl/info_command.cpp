/*
 * Prints a recording's summary; the text is complete before output begins, so a failed read leaves
 * `out` untouched.
 */
#include "info_command.h"

#include <stdexcept>

#include "recording_info.h"

namespace compctl {

int runInfo(const Command& command, std::ostream& out, std::ostream& err) {
    try {
        out << recording::describeRecording(command.file);
        return 0;
    } catch (const std::runtime_error& e) {
        err << "compctl: " << e.what() << "\n";
    }
    return 1;
}

}  // namespace compctl
