/*
 * Turns the parsed command into settings, has the plan made, and only then takes over the stop
 * signals and starts the long-running call, whose totals become the summary line. For a recording
 * the plan comes before the file is opened, so a wrong port name fails without opening it.
 * Exceptions from planning or running pass through to the caller; only a failure to open the sink
 * is caught here.
 */
#include "record_commands.h"

#include <algorithm>
#include <stdexcept>

#include "fleet.h"
#include "play.h"
#include "record.h"
#include "stop_signals.h"
#include "wiring.h"

namespace compctl {

namespace {

// The hosts of --all: every --host given and the wiring file's hosts, or
// else the default host.
bool hostsOfAll(const Command& c, const GlobalOptions& options, std::vector<std::string>* hosts,
                std::ostream& err) {
    *hosts = options.hosts;
    if (!c.file.empty()) {
        Wiring wiring;
        std::string error;
        if (!loadWiring(c.file, c.hostAliases, &wiring, &error)) {
            err << "compctl: " << error << "\n";
            return false;
        }
        // A host both given by --host and found in the wiring file is listed once.
        for (const auto& h : hostsOfWiring(wiring, options.host))
            if (std::find(hosts->begin(), hosts->end(), h) == hosts->end()) hosts->push_back(h);
    }
    // The default host stands in only when neither source named one.
    if (hosts->empty()) hosts->push_back(options.host);
    return true;
}

}  // namespace

int runRecord(Session& session, const Command& c, const GlobalOptions& options, std::ostream& out,
              std::ostream& err) {
    RecordSettings settings;
    settings.ports = c.targets;
    settings.durationS = c.durationS;
    if (c.allPorts && !hostsOfAll(c, options, &settings.allHosts, err)) return 2;
    const RecordPlan plan = planRecording(session, settings);
    std::unique_ptr<recording::Sink> sink;
    try {
        sink = recording::openMcapSink(c.recording);
    } catch (const std::runtime_error& e) {
        err << "compctl: " << e.what() << "\n";
        return 1;
    }
    // Has to live through recordPorts, which watches the flag it hands out.
    const StopSignals signals;
    ProgressLine progress(err, isTerminalStderr(err));
    const RecordTotals t =
        recordPorts(session, plan, settings, *sink, signals.requested(), progress);
    out << "recorded " << t.samples << " samples of " << t.streams << " ports into " << c.recording
        << ": " << t.dropped << " dropped, " << t.gaps << " gaps, " << t.bytes << " bytes\n";
    return 0;
}

int runPlay(Session& session, const Command& c, std::ostream& out, std::ostream& err) {
    PlaySettings settings;
    settings.rate = c.rate;
    settings.loop = c.loop;
    settings.only = c.only;
    settings.map = c.map;
    // An opener rather than an open source, so the recording can be opened anew for a later pass.
    // It refers to `c`, which outlives the play.
    const SourceOpener open = [&c] { return recording::openMcapSource(c.recording); };
    PlayPlan plan = planPlay(session, open, settings);
    const StopSignals signals;
    ProgressLine progress(err, isTerminalStderr(err));
    const PlayTotals t =
        playRecording(session, plan, open, settings, signals.requested(), progress);
    out << "played " << t.samples << " samples of " << c.recording << " (" << t.passes
        << " passes): " << t.puts << " taken, " << t.failed << " not delivered\n";
    // A play that ran to its end still exits with 1 if even one put was not delivered.
    return t.failed ? 1 : 0;
}

}  // namespace compctl
