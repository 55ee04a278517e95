/*
 * Settles which out-ports to record on which hosts, then records them with one pulling thread per
 * host and the calling thread as the writer. The pullers share one queue and one stop flag; the
 * calling thread takes batches from the queue, gives them to RecordingWriter and shows progress. A
 * queued item names its port only by a number counted through the plan's hosts and ports, so the
 * plan must keep its order and stay alive for the whole recording. At the end the threads are
 * joined before the queue is emptied a last time and the sink is closed.
 */
#include "record.h"

#include <rtc/Clock.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "host_puller.h"
#include "pulled_queue.h"
#include "recorded_ports.h"

namespace compctl {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Finds the host's entry or appends an empty one. The reference points into `plan.hosts`, so it
// holds only until the next host is appended.
RecordPlan::Host& hostEntry(RecordPlan& plan, const std::string& host) {
    for (auto& h : plan.hosts)
        if (h.host == host) return h;
    plan.hosts.push_back({host, {}, {}, {}});
    return plan.hosts.back();
}

// Out-port name ("inst.port") -> its sample type, as the host lists them.
std::map<std::string, std::string> outPortsOf(const RTC::ComponentStateSeq& components) {
    std::map<std::string, std::string> ports;
    for (CORBA::ULong c = 0; c < components.length(); ++c)
        for (CORBA::ULong p = 0; p < components[c].ports.length(); ++p) {
            const RTC::PortState& port = components[c].ports[p];
            if (port.direction == RTC::PORT_OUT)
                ports[std::string(components[c].name.in()) + "." + port.name.in()] =
                    shortTypeName(port.data_type.in());
        }
    return ports;
}

}  // namespace

RecordPlan planRecording(Session& session, const RecordSettings& settings) {
    RecordPlan plan;
    std::vector<std::string> hosts = settings.allHosts;
    for (const auto& port : settings.ports)
        if (std::find(hosts.begin(), hosts.end(), port.host) == hosts.end())
            hosts.push_back(port.host);
    // Kept across all hosts, because a topic is the port's name without its host and has to be
    // unique in the recording.
    std::map<std::string, std::string> hostOfTopic;
    auto add = [&](RecordPlan::Host& entry, const Address& port, const std::string& type) {
        // This has to come before the emplace below, which would take a port added twice on one
        // host for a clash between hosts.
        for (const auto& known : entry.ports)
            if (known.port == port) return;  // named twice, or named and in --all
        const auto [at, added] = hostOfTopic.emplace(port.local(), port.host);
        if (!added)
            throw Failure(port.local() + " is on " + at->second + " and on " + port.host +
                          ": a recording holds one stream of that name");
        entry.ports.push_back({port, type});
    };
    for (const auto& host : hosts) {
        RTC::Control_ptr control = session.control(host);
        // A host listed twice in `allHosts` gets its first entry back here, and add() then skips
        // the ports it already holds.
        RecordPlan::Host& entry = hostEntry(plan, host);
        RTC::ComponentStateSeq_var components;
        // The lambda only assigns, so running it again replaces the earlier answers. The entry is
        // filled after all three calls have returned, so it never mixes answers of two attempts.
        session.callRepeatable(hostWords(host), [&] {
            CORBA::String_var url = control->url();
            CORBA::String_var startId = control->start_id();
            components = control->list();
            entry.url = url.in();
            entry.startId = startId.in();
        });
        const auto outPorts = outPortsOf(components.in());
        for (const auto& port : settings.ports) {
            if (port.host != host) continue;
            const auto found = outPorts.find(port.local());
            if (found == outPorts.end())
                throw Failure(port.local() + " is not an out-port on " + host);
            add(entry, port, found->second);
        }
        if (std::find(settings.allHosts.begin(), settings.allHosts.end(), host) !=
            settings.allHosts.end())
            for (const auto& [name, type] : outPorts) {
                Address port;
                std::string why;
                parseAddress(name, AddressKind::Port, nullptr, &port, &why);
                // The listed name is only "inst.port"; with its host set, add() can match it to
                // the same port named one by one.
                port.host = host;
                add(entry, port, type);
            }
    }
    // A host without out-ports would otherwise get a thread with nothing to pull. Port numbers are
    // counted from the plan later, so erasing here shifts none of them.
    plan.hosts.erase(std::remove_if(plan.hosts.begin(), plan.hosts.end(),
                                    [](const RecordPlan::Host& h) { return h.ports.empty(); }),
                     plan.hosts.end());
    if (plan.hosts.empty()) throw Failure("no out-port to record on the hosts given");
    return plan;
}

namespace {

// The writer's side: streams added on their first sample, totals counted.
class RecordingWriter {
  public:
    RecordingWriter(const RecordPlan& plan, recording::Sink& sink) : m_sink(sink) {
        // Laid out in plan order, the same count recordPorts makes with `firstPort`: hosts with 2
        // and 3 ports take numbers 0 to 1 and 2 to 4. The entries point into the plan.
        for (const auto& host : plan.hosts)
            for (const auto& port : host.ports) m_ports.push_back({&host, &port, false, 0});
    }

    void write(std::vector<PulledItem>& items) {
        for (auto& item : items) {
            if (item.isEvent) {
                // One event may stand for many lost samples, so its count is added, not 1.
                if (item.event.kind == "dropped") m_totals.dropped += item.event.count;
                m_sink.event(item.event);
                continue;
            }
            Port& port = m_ports[item.port];
            if (!port.added) {
                recording::Stream stream;
                stream.topic = port.port->port.local();
                stream.type = port.port->type;
                stream.length = item.sample.values.size();
                stream.host = port.host->url;
                port.stream = m_sink.addStream(stream);
                port.added = true;
                ++m_totals.streams;
            }
            // `item.port` is the number in the plan; the sink knows the stream by the number
            // addStream gave.
            item.sample.stream = port.stream;
            m_sink.write(item.sample);
            ++m_totals.samples;
        }
    }

    RecordTotals& totals() { return m_totals; }

  private:
    struct Port {
        const RecordPlan::Host* host;
        const RecordedPort* port;
        bool added;
        // Meaningful only once `added` is true.
        std::uint16_t stream;
    };
    recording::Sink& m_sink;
    std::vector<Port> m_ports;
    RecordTotals m_totals;
};

std::string progressText(double rate, const RecordTotals& totals, std::uint64_t gaps,
                         std::uint64_t bytes) {
    // Megabytes are decimal here: 2500000 bytes show as "2.5 MB".
    char text[160];
    std::snprintf(text, sizeof text,
                  "recording: %.0f samples/s, %llu samples, %llu dropped, %llu gaps, %.1f MB", rate,
                  static_cast<unsigned long long>(totals.samples),
                  static_cast<unsigned long long>(totals.dropped),
                  static_cast<unsigned long long>(gaps), bytes / 1e6);
    return text;
}

}  // namespace

RecordTotals recordPorts(Session& session, const RecordPlan& plan, const RecordSettings& settings,
                         recording::Sink& sink, const std::atomic<bool>& stop,
                         ProgressLine& progress) {
    PulledQueue queue;
    std::atomic<bool> stopping{false};
    std::vector<std::unique_ptr<HostPuller>> pullers;
    std::size_t firstPort = 0;
    for (const auto& host : plan.hosts) {
        pullers.push_back(std::make_unique<HostPuller>(session.orb(), session.timeoutMs(), host,
                                                       firstPort, settings, queue, stopping));
        firstPort += host.ports.size();
    }
    // Started only when `pullers` is complete: each thread refers to its element of that vector,
    // and a push_back could move the elements.
    std::vector<std::thread> threads;
    for (auto& puller : pullers) threads.emplace_back([&puller] { puller->run(); });

    RecordingWriter writer(plan, sink);
    auto gaps = [&] {
        std::uint64_t n = 0;
        for (const auto& p : pullers) n += p->gaps();
        return n;
    };
    const auto start = SteadyClock::now();
    // Without a duration the end is the largest time point, so the loop's `now >= end` does not
    // end it and `std::min` picks the 200 ms wait.
    const auto end = settings.durationS > 0
                         ? start + std::chrono::duration_cast<SteadyClock::duration>(
                                       std::chrono::duration<double>(settings.durationS))
                         : SteadyClock::time_point::max();
    auto lastShown = start;
    std::uint64_t samplesShown = 0;
    std::vector<PulledItem> items;
    // Ends the pulls, then writes what they handed over last; the file is
    // closed whatever happened.
    auto finish = [&] {
        // The order matters: once the flag is set and the threads are joined nothing more is
        // pushed, so a single take() with no waiting gets all that is left.
        stopping = true;
        for (auto& t : threads)
            if (t.joinable()) t.join();
        queue.take(items, SteadyClock::now());
        writer.write(items);
    };
    try {
        while (!stop) {
            const auto now = SteadyClock::now();
            if (now >= end) break;
            // Bounds how long a stop goes unnoticed while no samples arrive; near the end of the
            // duration the wait is cut to what remains.
            queue.take(items, std::min(end, now + std::chrono::milliseconds(200)));
            writer.write(items);
            const auto after = SteadyClock::now();
            if (progress.due(after)) {
                // The rate covers only the time since the last line: 1500 new samples in 1.2 s
                // show as 1250 samples/s.
                const double seconds = std::chrono::duration<double>(after - lastShown).count();
                const RecordTotals& t = writer.totals();
                progress.show(
                    progressText((t.samples - samplesShown) / seconds, t, gaps(), sink.bytes()),
                    after);
                lastShown = after;
                samplesShown = t.samples;
            }
        }
        finish();
    } catch (...) {
        // Threads still joinable when their vector is destroyed would terminate the process.
        // finish() is not reused, as its write could throw again; if it was finish() that failed,
        // threads it already joined are skipped.
        stopping = true;
        for (auto& t : threads)
            if (t.joinable()) t.join();
        progress.finish();
        try {
            sink.close();
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
    progress.finish();
    sink.close();
    RecordTotals totals = writer.totals();
    // Read after the joins, when no puller can count another gap; the bytes are read after
    // close(), so they include whatever closing added.
    totals.gaps = gaps();
    totals.bytes = sink.bytes();
    return totals;
}

}  // namespace compctl
