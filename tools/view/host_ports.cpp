/*
 * Flattens a host's component list into its out-ports, and learns sequence lengths by sampling.
 * Probing runs in two passes, first subscribing to the ports and then pulling from each under a
 * common deadline, so the waiting does not add up over the ports. Results are matched to ports by
 * index, and a port that fails leaves its slot empty without stopping the others.
 */
#include "host_ports.h"

#include "operations.h"

namespace view {

std::vector<OutPortInfo> listOutPorts(compctl::Session& session, const std::string& host) {
    RTC::Control_ptr control = session.control(host);
    RTC::ComponentStateSeq_var components =
        session.callRepeatable(compctl::hostWords(host), [&] { return control->list(); });
    std::vector<OutPortInfo> ports;
    for (CORBA::ULong c = 0; c < components->length(); ++c) {
        const RTC::ComponentState& component = components[c];
        for (CORBA::ULong p = 0; p < component.ports.length(); ++p) {
            const RTC::PortState& port = component.ports[p];
            if (port.direction != RTC::PORT_OUT) continue;
            ports.push_back(
                {std::string(component.name.in()) + "." + port.name.in(), port.data_type.in()});
        }
    }
    return ports;
}

std::vector<std::optional<std::size_t>> probeLengths(compctl::Session& session,
                                                     const std::string& host,
                                                     const std::vector<std::string>& ports,
                                                     std::chrono::milliseconds wait) {
    std::vector<std::optional<std::size_t>> lengths(ports.size());
    if (ports.empty()) return lengths;
    RTC::Control_ptr control = session.control(host);
    // A pull may rest on the host for up to `wait` before it answers, so the call limit is
    // extended by that much: 800 ms and a wait of 500 ms give 1300 ms.
    omniORB::setClientCallTimeout(control,
                                  static_cast<CORBA::ULong>(session.timeoutMs() + wait.count()));
    std::vector<std::optional<CORBA::ULong>> ids(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        try {
            // A depth of 1 is enough, as one sample shows the length.
            ids[i] = control->subscribe(ports[i].c_str(), 1);
        } catch (const CORBA::Exception&) {
            // The component went meanwhile: no length.
        }
    }
    // One deadline for all ports: if the first pull uses 400 of 500 ms, the second may wait 100 ms
    // at most.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (!ids[i]) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        try {
            CORBA::ULongLong dropped = 0;
            // Once the deadline has passed, the time left is negative and would turn into a huge
            // unsigned wait; clamped to 0, the pull still collects a sample that is already there.
            RTC::PulledSampleSeq_var samples = control->pull(
                *ids[i], static_cast<CORBA::ULong>(std::max<long long>(0, left.count())), dropped);
            if (samples->length() > 0) lengths[i] = samples[0].values.length();
        } catch (const CORBA::Exception&) {
        }
        // Reached after a failed pull too, so the subscription is not left behind on the host.
        compctl::unsubscribeQuietly(control, *ids[i]);
    }
    return lengths;
}

}  // namespace view
