// What a recording holds, apart from how a file stores it: streams (one per
// recorded out-port, topic "INST.PORT"), their samples, and events (samples
// lost between pulls, a host that stopped answering or started again). The
// recorder hands them to a Sink; the player and `info` read them from a
// Source. The MCAP file behind both is in mcap_sink/mcap_source.
//
// Times are nanoseconds of UTC since the epoch (the runtime's stamps are the
// wall clock): a sample's stamp is its measurement time, its receipt the
// recorder's wall clock when it took the sample.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace recording {

// The topic of the recording's own events; an instance name ends in a digit,
// so no port's topic can be this one.
inline constexpr const char* EVENTS_TOPIC = "recording.events";

struct Stream {
    std::string topic;  // "kelda0.frame"
    std::string type;   // the port's data type: "TimedDoubleSeq" or "TimedLong"
    std::size_t length = 0;  // values per sample (1 for TimedLong); 0: not one length
    std::string host;        // the host's URL when recorded, corbaloc::HOST:PORT
};

struct Sample {
    std::uint16_t stream = 0;  // as returned by Sink::addStream / Source::streams() index
    std::uint64_t seq = 0;     // the runtime's sequence number of the subscription
    std::int64_t stampNs = 0;  // measurement time
    std::int64_t receiptNs = 0;
    std::vector<double> values;  // a TimedLong as one value
};

struct Event {
    std::int64_t timeNs = 0;
    std::string topic;  // the stream it concerns; empty: the whole recording
    std::string kind;   // "dropped", "host silent", "host back", "host restarted", ...
    std::string text;   // one sentence for a person
    std::uint64_t count = 0;  // samples concerned (dropped), 0 where it does not apply
};

// Totals per stream, kept by the sink and written when it closes, so a reader
// gets them without reading every sample.
struct StreamTotals {
    std::uint64_t samples = 0;
    std::uint64_t dropped = 0;  // lost between pulls, as the host counted them
    std::uint64_t gaps = 0;     // times the stream's host stopped answering
};

class Sink {
public:
    virtual ~Sink() = default;
    // A stream is added before its first sample; returns its number.
    virtual std::uint16_t addStream(const Stream& stream) = 0;
    virtual void write(const Sample& sample) = 0;
    virtual void event(const Event& event) = 0;
    // Bytes written so far (for the progress line).
    virtual std::uint64_t bytes() const = 0;
    // Finishes the file so that it is valid; writing after close is an error.
    virtual void close() = 0;
};

class Source {
public:
    virtual ~Source() = default;
    virtual const std::vector<Stream>& streams() const = 0;
    // The next sample in receipt order; false at the end.
    virtual bool next(Sample& sample) = 0;
};

// Throws std::runtime_error with one sentence when the file cannot be made or
// read ("kept.mcap is not an MCAP file", "kept.mcap ends early: ...").
std::unique_ptr<Sink> openMcapSink(const std::string& path);
std::unique_ptr<Source> openMcapSource(const std::string& path);

}  // namespace recording
