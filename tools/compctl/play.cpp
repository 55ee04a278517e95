/*
 * Replays a recording into in-ports with the timing it was recorded with, scaled by a rate and
 * repeated if asked. planPlay comes first: it opens the source, picks the streams, finds their
 * targets and checks every one before a single sample is written. playRecording then takes over
 * the opened source, gives each target a connection and sends each sample when it is due. Stream
 * numbers index the plan, the source's streams and the connections alike, so these must stay in
 * step. Later passes open the source anew but keep the same connections and clock.
 */
#include "play.h"

#include <rtc/Clock.h>
#include <rtc/DataTypes.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>

#include "operations.h"
#include "recorded_ports.h"
#include "reference.h"

namespace compctl {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t FRAME_VALUES = 12;

// A null source and a std::runtime_error from the opener both leave as a Failure, so callers meet
// one kind of error.
std::unique_ptr<recording::Source> openSource(const SourceOpener& open) {
    try {
        auto source = open();
        if (!source) throw Failure("the recording could not be opened");
        return source;
    } catch (const std::runtime_error& e) {
        throw Failure(e.what());
    }
}

// Where a recorded out-port's samples go by default: the in-ports it is
// connected to now, as its host lists them.
std::vector<Address> connectedInPorts(Session& session, const recording::Stream& stream) {
    const std::string host = hostOfUrl(stream.host);
    Address out;
    std::string why;
    if (!parseAddress(stream.topic, AddressKind::Port, nullptr, &out, &why))
        throw Failure("the recording's stream '" + stream.topic + "' names no port");
    HostSnapshot snapshot;
    try {
        // A failed snapshot is reported with the way round it, since --map makes this lookup
        // unnecessary.
        snapshot = takeSnapshot(session, host);
    } catch (const Failure& f) {
        throw Failure("cannot tell where " + stream.topic + " goes (" + f.what() +
                      "); say it with --map");
    }
    std::vector<Address> targets;
    const auto component = snapshot.components.find(out.instance);
    if (component != snapshot.components.end()) {
        const auto peers = component->second.peers.find(out.port);
        if (peers != component->second.peers.end())
            for (const auto& peer : peers->second) {
                Address in;
                // A peer that peerAddress cannot turn into an address is skipped. If none remains,
                // the stream is refused below, not silently dropped.
                if (peerAddress(host, peer, &in)) targets.push_back(in);
            }
    }
    if (targets.empty())
        throw Failure(stream.topic + " on " + host +
                      " is connected to no in-port now; say where it goes with --map or leave "
                      "it out with --only");
    return targets;
}

// The in-port answers and takes what the stream holds.
PlayPlan::Target checkTarget(Session& session, const recording::Stream& stream,
                             const Address& port) {
    RTC::DataInPort_ptr in = session.inPort(port);
    CORBA::String_var type =
        session.callRepeatable(portWords(port), [&] { return in->data_type(); });
    const std::string takes = shortTypeName(type.in());
    if (takes != stream.type)
        throw Failure(stream.topic + " holds " + stream.type + " samples, but " + portWords(port) +
                      " takes " + takes);
    // A recorded length of 0 skips this test; any other length must be that of a frame.
    if (isFramePort(port.port) && stream.length != 0 && stream.length != FRAME_VALUES)
        throw Failure(stream.topic + " holds samples of " + std::to_string(stream.length) +
                      " values, but " + portWords(port) + " takes frames of 12");
    // By now the port's type equals the stream's, which planPlay limits to two types, so false
    // here means TimedLong.
    return {port, takes == "TimedDoubleSeq"};
}

}  // namespace

PlayPlan planPlay(Session& session, const SourceOpener& open, const PlaySettings& settings) {
    PlayPlan plan;
    plan.source = openSource(open);
    const std::vector<recording::Stream>& streams = plan.source->streams();
    std::map<std::string, std::size_t> byTopic;
    for (std::size_t i = 0; i < streams.size(); ++i) byTopic[streams[i].topic] = i;
    auto numberOf = [&](const std::string& topic) {
        const auto found = byTopic.find(topic);
        if (found == byTopic.end()) throw Failure("the recording holds no stream " + topic);
        return found->second;
    };
    plan.streams.resize(streams.size());
    // Naming an unknown topic fails in numberOf, so a misspelt --only is reported instead of
    // playing less than was asked.
    for (const auto& topic : settings.only) plan.streams[numberOf(topic)].played = true;
    if (settings.only.empty())
        for (auto& s : plan.streams) s.played = true;
    std::vector<bool> mapped(streams.size(), false);
    // Mapping a stream that will not be played is a contradiction and is refused, so the operator
    // does not wait for samples that never come.
    for (const auto& [topic, port] : settings.map) {
        const std::size_t n = numberOf(topic);
        if (!plan.streams[n].played) throw Failure(topic + " is mapped but left out by --only");
        mapped[n] = true;
    }
    for (std::size_t n = 0; n < streams.size(); ++n) {
        // Streams left out need neither a writable type nor a target, so --only can get past a
        // stream that would otherwise stop the plan.
        if (!plan.streams[n].played) continue;
        const recording::Stream& stream = streams[n];
        if (stream.type != "TimedDoubleSeq" && stream.type != "TimedLong")
            throw Failure(stream.topic + " holds samples of type " + stream.type +
                          ", which compctl cannot write");
        std::vector<Address> targets;
        if (mapped[n]) {
            // A topic may be mapped several times, and each entry adds a target that receives
            // every sample.
            for (const auto& [topic, port] : settings.map)
                if (topic == stream.topic) targets.push_back(port);
        } else {
            targets = connectedInPorts(session, stream);
        }
        for (const auto& port : targets)
            plan.streams[n].targets.push_back(checkTarget(session, stream, port));
    }
    return plan;
}

namespace {

// One target's connection for the whole play.
struct Connection {
    RTC::DataInPort_ptr in;  // owned by the session
    std::string what;
    CORBA::ULongLong id;
    // Raised before each put, so the first sample carries 1. A put that fails uses up its number
    // as well.
    CORBA::ULongLong seq = 0;
};

CORBA::ULongLong newConnectionId(std::mt19937_64& random) {
    // Zero is kept out because writeSample uses connection 0 for single writes.
    CORBA::ULongLong id = 0;
    while (id == 0) id = random();
    return id;
}

// False when the sample did not reach the in-port; a refusal is a Failure.
bool put(Connection& c, bool doubles, const recording::Sample& sample, std::int64_t stampNs,
         unsigned long timeoutMs) {
    // A negative stamp is raised to 0, since the unsigned conversion would turn it into a time far
    // in the future.
    const RTC::Time tm =
        RTC::fromNanoseconds(static_cast<std::uint64_t>(std::max<std::int64_t>(stampNs, 0)));
    try {
        if (doubles) {
            RTC::TimedDoubleSeq s;
            s.tm = tm;
            s.data.length(static_cast<CORBA::ULong>(sample.values.size()));
            std::copy(sample.values.begin(), sample.values.end(), s.data.get_buffer());
            c.in->put_doubles(s, c.id, ++c.seq);
        } else {
            // An empty sample becomes 0.5, which fails the whole-number test below and so gives
            // the same Failure as a fraction.
            const double v = sample.values.empty() ? 0.5 : sample.values[0];
            if (v != std::floor(v) || v < std::numeric_limits<CORBA::Long>::min() ||
                v > std::numeric_limits<CORBA::Long>::max())
                throw Failure("a recorded sample for " + c.what + " is not one whole number");
            RTC::TimedLong s;
            s.tm = tm;
            s.data = static_cast<CORBA::Long>(v);
            c.in->put_long(s, c.id, ++c.seq);
        }
        // Reaching this line means the in-port took the sample. Of the CORBA errors, BAD_PARAM
        // counts as a refusal and ends the play, while the others return false and are merely
        // counted. BAD_PARAM must be caught first because the second handler would match it too.
        return true;
    } catch (const CORBA::BAD_PARAM& e) {
        throw Failure("stopped: " + describeFailure(e, c.what, timeoutMs));
    } catch (const CORBA::Exception&) {
        return false;
    }
}

std::string progressText(double rate, const PlayTotals& totals, double atS) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "playing: %.0f samples/s, %llu samples, %llu failed, at %.1f s of the recording",
                  rate, static_cast<unsigned long long>(totals.samples),
                  static_cast<unsigned long long>(totals.failed), atS);
    return text;
}

}  // namespace

PlayTotals playRecording(Session& session, PlayPlan& plan, const SourceOpener& open,
                         const PlaySettings& settings, const std::atomic<bool>& stop,
                         ProgressLine& progress) {
    std::mt19937_64 random(std::random_device{}());
    // connections[n][t] belongs to plan.streams[n].targets[t]; the send loop relies on both lists
    // having the same order. They are built once, so ids and sequence numbers run on through all
    // passes.
    std::vector<std::vector<Connection>> connections(plan.streams.size());
    for (std::size_t n = 0; n < plan.streams.size(); ++n)
        for (const auto& target : plan.streams[n].targets)
            connections[n].push_back(
                {session.inPort(target.port), portWords(target.port), newConnectionId(random)});

    PlayTotals totals;
    const auto start = SteadyClock::now();
    bool haveBase = false;
    std::int64_t base = 0;   // the first stamp played, at `start`
    // Example: a pass with stamps from 10.0 s to 12.0 s and a first interval of 0.1 s adds 2.1 s,
    // so the next pass starts at 12.1 s. Stamps thus keep rising from pass to pass, and the due
    // times follow.
    std::int64_t shift = 0;  // added to this pass's stamps
    double atS = 0;
    auto lastShown = start;
    std::uint64_t samplesShown = 0;
    auto showProgress = [&] {
        const auto now = SteadyClock::now();
        if (!progress.due(now)) return;
        const double seconds = std::chrono::duration<double>(now - lastShown).count();
        progress.show(progressText((totals.samples - samplesShown) / seconds, totals, atS), now);
        lastShown = now;
        samplesShown = totals.samples;
    };
    // The first pass uses the source planPlay opened, which leaves the plan without one. Later
    // passes find source empty and open a new one.
    std::unique_ptr<recording::Source> source = std::move(plan.source);
    recording::Sample sample;
    while (!stop) {
        if (!source) source = openSource(open);
        bool any = false;
        std::int64_t low = 0, high = 0, firstInterval = 0;
        while (!stop && source->next(sample)) {
            // Skipped before any stamp is looked at, so streams left out affect neither the base
            // nor the length of the pass.
            if (sample.stream >= plan.streams.size() || !plan.streams[sample.stream].played)
                continue;
            const std::int64_t stamp = sample.stampNs + shift;
            if (!haveBase) {
                base = stamp;
                haveBase = true;
            }
            if (!any) {
                low = high = sample.stampNs;
                any = true;
            } else {
                // While no interval is known, every stamp so far equals low, so this is the
                // distance between the first two different stamps. The absolute value covers a
                // recording whose second stamp is earlier.
                if (firstInterval == 0 && sample.stampNs != low)
                    firstInterval = std::abs(sample.stampNs - low);
                low = std::min(low, sample.stampNs);
                high = std::max(high, sample.stampNs);
            }
            atS = (stamp - base) * 1e-9;
            // Counted from start and not from the previous sample, so small delays do not add up.
            // At rate 2, a sample 3 s after the base is due 1.5 s after start. One that is already
            // overdue goes out at once.
            const auto due = start + std::chrono::duration_cast<SteadyClock::duration>(
                                         std::chrono::duration<double>(atS / settings.rate));
            while (!stop) {
                const auto now = SteadyClock::now();
                if (now >= due) break;
                // Sleeps at most 100 ms at a time, so a long gap in the recording delays neither a
                // stop nor the progress line by more than that.
                std::this_thread::sleep_for(
                    std::min<SteadyClock::duration>(due - now, std::chrono::milliseconds(100)));
                showProgress();
            }
            if (stop) break;
            const auto& targets = plan.streams[sample.stream].targets;
            for (std::size_t t = 0; t < targets.size(); ++t) {
                if (put(connections[sample.stream][t], targets[t].doubles, sample, stamp,
                        session.timeoutMs()))
                    ++totals.puts;
                else
                    ++totals.failed;
            }
            // Counted once per sample, however many targets it has; puts and failed count per
            // target.
            ++totals.samples;
            showProgress();
        }
        // Closes this source, so that the next pass opens the recording again from its beginning.
        source.reset();
        // A pass cut short by stop is not counted as complete.
        if (stop) break;
        ++totals.passes;
        // Without the test of any, a looped recording with no sample to play would be reopened
        // endlessly without a pause.
        if (!settings.loop || !any) break;
        // The next pass starts one interval after this one's last stamp.
        shift += high - low + std::max<std::int64_t>(firstInterval, 1000000);
    }
    progress.finish();
    return totals;
}

}  // namespace compctl
