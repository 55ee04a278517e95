// `play`: a recording's samples written into in-ports (put_doubles/put_long
// of the in-port objects) with their recorded spacing by stamp, scaled by
// the rate, each with its recorded stamp. Everything is checked before the
// first sample goes out: the recording opens, every stream asked for is in
// it, every target in-port answers with the stream's type (and, for a frame
// port, the frame's 12 values). A mismatch is a Failure and nothing is
// written to any port.
//
// Each target is one connection of its own (a random id, numbers 1, 2, ...)
// for the whole play, so the in-port orders the samples and drops none as
// stale. With --loop each pass's stamps are shifted past the previous
// pass's last one (by the recording's span and its first interval), so
// stamps keep increasing downstream too (the solver pairs by stamp and an
// out-port takes a stamp that goes back as no newer than its last).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "address.h"
#include "progress_line.h"
#include "recorded.h"
#include "session.h"

namespace compctl {

struct PlaySettings {
    double rate = 1.0;                                 // 2: twice as fast
    bool loop = false;                                 // again from the start until stopped
    std::vector<std::string> only;                     // topics to play; empty: all
    std::vector<std::pair<std::string, Address>> map;  // topic -> in-port
};

using SourceOpener = std::function<std::unique_ptr<recording::Source>()>;

// Each played stream and the in-ports it goes to.
struct PlayPlan {
    struct Target {
        Address port;
        bool doubles = true;  // put_doubles, else put_long
    };
    struct Stream {
        bool played = false;
        std::vector<Target> targets;
    };
    std::vector<Stream> streams;                // by the recording's stream number
    std::unique_ptr<recording::Source> source;  // opened for the check, read by the first pass
};

struct PlayTotals {
    std::uint64_t samples = 0;  // recorded samples played
    std::uint64_t puts = 0;     // samples taken by in-ports
    std::uint64_t failed = 0;   // puts that did not reach their in-port
    std::uint64_t passes = 0;
};

// The checks above; a Failure with one sentence for the first that fails.
PlayPlan planPlay(Session& session, const SourceOpener& open, const PlaySettings& settings);

// Plays until the end (or, with loop, until `stop`). A sample an in-port
// refuses (BAD_PARAM) ends the play with a Failure; one that does not reach
// its host counts in `failed` and the play goes on.
PlayTotals playRecording(Session& session, PlayPlan& plan, const SourceOpener& open,
                         const PlaySettings& settings, const std::atomic<bool>& stop,
                         ProgressLine& progress);

}  // namespace compctl
