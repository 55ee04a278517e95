/*
 * Connects a probe in-port to each out-port of an initialised component, so that a caller can
 * write samples in and see what comes out. A sample given to feed() enters through the component's
 * in-port, and what the component then publishes reaches a probe, which hands the values to note()
 * when recording is on. Counts are read from the probes' own ports and not from the recorded list,
 * so they work without recording.
 */
#include "rig.h"

#include <cstring>
#include <stdexcept>

namespace components {

class Rig::Probe {
  public:
    virtual ~Probe() = default;
    virtual RTC::InPortBase& port() = 0;
};

template <class T>
class Rig::TypedProbe : public Rig::Probe, public RTC::OnWrite<T> {
  public:
    // Records into `rig` unless it is null.
    TypedProbe(const std::string& name, Rig* rig) : m_port(name.c_str(), m_data), m_rig(rig) {
        // With no write callback set, operator() is not run by the port, so it uses m_rig without
        // a null check.
        if (m_rig) m_port.setOnWrite(this);
    }
    RTC::InPortBase& port() override { return m_port; }
    void operator()(const T& value) override { m_rig->note(m_port.name(), values(value)); }

  private:
    static std::vector<double> values(const RTC::TimedDoubleSeq& v) {
        return std::vector<double>(v.data.get_buffer(), v.data.get_buffer() + v.data.length());
    }
    static std::vector<double> values(const RTC::TimedLong& v) { return {double(v.data)}; }

    T m_data;
    RTC::InPort<T> m_port;
    Rig* m_rig;
};

Rig::Rig(const Case& c, bool record) : Rig(c.make(), c.name, c.ticks, record) {}

Rig::Rig(Component component) : Rig(std::move(component), "the component", false, true) {}

Rig::Rig(Component component, const std::string& name, bool ticks, bool record)
    : m_ticks(ticks), m_component(std::move(component)) {
    RTC::ExecutionOptions manual;
    manual.manual = true;
    if (m_component->initialize(manual) != RTC::RTC_OK)
        throw std::runtime_error(name + " did not initialise");
    Rig* log = record ? this : nullptr;
    for (RTC::OutPortBase* out : m_component->outPorts()) {
        std::unique_ptr<Probe> probe;
        // Any type other than TimedLong gets a TimedDoubleSeq probe; a failed connection ends
        // construction below.
        if (std::strcmp(out->dataType(), RTC::DataTypeName<RTC::TimedLong>::value) == 0)
            probe = std::make_unique<TypedProbe<RTC::TimedLong>>(out->name(), log);
        else
            probe = std::make_unique<TypedProbe<RTC::TimedDoubleSeq>>(out->name(), log);
        if (!out->connect(probe->port()))
            throw std::runtime_error("no probe on out-port " + out->name());
        // Moving the pointer leaves the probe itself in place, so the connected port stays valid
        // as the vector grows.
        m_probes.push_back(std::move(probe));
    }
}

// Defined here, where Probe is a complete type, as destroying the unique_ptrs requires.
Rig::~Rig() = default;

void Rig::feed(const Feed& f) {
    RTC::InPortBase* in = m_component->findInPort(f.port);
    if (!in) throw std::invalid_argument("no in-port " + f.port);
    RTC::putSample(*in, f.sample);
    if (m_ticks) m_component->tick();
}

void Rig::feed(const std::vector<Feed>& feeds) {
    for (const Feed& f : feeds) feed(f);
}

void Rig::note(const std::string& port, std::vector<double> values) {
    std::lock_guard<std::mutex> lock(m_publishedMutex);
    m_published.push_back({port, std::move(values)});
}

std::vector<double> Rig::last(const std::string& port) const {
    std::lock_guard<std::mutex> lock(m_publishedMutex);
    for (auto p = m_published.rbegin(); p != m_published.rend(); ++p)
        if (p->port == port) return p->values;
    return {};
}

std::uint64_t Rig::count(const std::string& port) const {
    for (const auto& p : m_probes)
        if (p->port().name() == port) return p->port().accepted();
    // An unknown name reads the same as a port that published nothing.
    return 0;
}

std::uint64_t Rig::total() const {
    std::uint64_t n = 0;
    for (const auto& p : m_probes) n += p->port().accepted();
    return n;
}

}  // namespace components
