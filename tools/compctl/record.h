// `record`: out-ports of running hosts into a recording (recorded.h), pulled
// through each host's control object so that nothing the host keeps is lost:
// one thread per host with a session of its own, subscriptions 1024 deep and
// pulls that wait up to 100 ms; what a host still lost between pulls is an
// event "dropped" with its count, and so are samples that went with a pull
// cut off by its time-out (numbers missing beyond those the host reported). A host that stops
// answering is an event "host silent" per stream (a gap), asked again every half second, and "host
// back" or "host restarted" (its start_id changed) when it answers; its ports are subscribed again,
// also when the host dropped a subscription.
//
// The sink is written by the calling thread alone: the pull threads hand
// what they pulled over a queue, so a slow file never holds up a pull (a
// host keeps only 1024 samples per port), and the sink needs no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "address.h"
#include "progress_line.h"
#include "recorded.h"
#include "session.h"

namespace compctl {

struct RecordSettings {
    std::vector<Address> ports;         // out-ports named one by one
    std::vector<std::string> allHosts;  // every out-port of each of these hosts ("H:P")
    double durationS = 0;               // 0: until stopped
    unsigned long depth = 1024;         // samples a host keeps per port between pulls
    unsigned long pullWaitMs = 100;     // how long a pull waits for a first sample
    unsigned long retryMs = 500;        // between attempts on a silent host or a missing port
};

// One out-port to record, as found on its host when the recording began.
struct RecordedPort {
    Address port;
    std::string type;  // short sample type name
};

// Every port to record, grouped by host, with each host's start_id then.
struct RecordPlan {
    struct Host {
        std::string host;  // "H:P"
        std::string url;   // corbaloc::H:P as the host gives it
        std::string startId;
        std::vector<RecordedPort> ports;
    };
    std::vector<Host> hosts;
};

struct RecordTotals {
    std::uint64_t samples = 0;
    std::uint64_t dropped = 0;  // lost between pulls, as the hosts counted them
    std::uint64_t gaps = 0;     // times a host stopped answering
    std::uint64_t bytes = 0;
    std::size_t streams = 0;  // streams that got a sample
};

// Asks every host for its out-ports: a named port that is not an out-port
// there, a host that does not answer, or the same "INST.PORT" on two hosts
// is a Failure with one sentence (nothing recorded yet).
RecordPlan planRecording(Session& session, const RecordSettings& settings);

// Records until `stop` or the duration, then ends the subscriptions and
// closes the sink. A stream is added on its first sample (its length is that
// sample's). Progress goes to `progress` about once a second.
RecordTotals recordPorts(Session& session, const RecordPlan& plan, const RecordSettings& settings,
                         recording::Sink& sink, const std::atomic<bool>& stop,
                         ProgressLine& progress);

}  // namespace compctl
