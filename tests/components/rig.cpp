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
    TypedProbe(const std::string& name, std::vector<Published>* log)
        : m_port(name.c_str(), m_data), m_log(log) {
        if (m_log) m_port.setOnWrite(this);
    }
    RTC::InPortBase& port() override { return m_port; }
    void operator()(const T& value) override { m_log->push_back({m_port.name(), values(value)}); }

  private:
    static std::vector<double> values(const RTC::TimedDoubleSeq& v) {
        return std::vector<double>(v.data.get_buffer(), v.data.get_buffer() + v.data.length());
    }
    static std::vector<double> values(const RTC::TimedLong& v) { return {double(v.data)}; }

    T m_data;
    RTC::InPort<T> m_port;
    std::vector<Published>* m_log;
};

Rig::Rig(const Case& c, bool record) : m_ticks(c.ticks), m_component(c.make()) {
    RTC::ExecutionOptions manual;
    manual.manual = true;
    if (m_component->initialize(manual) != RTC::RTC_OK)
        throw std::runtime_error(c.name + " did not initialise");
    std::vector<Published>* log = record ? &m_published : nullptr;
    for (RTC::OutPortBase* out : m_component->outPorts()) {
        std::unique_ptr<Probe> probe;
        if (std::strcmp(out->dataType(), RTC::DataTypeName<RTC::TimedLong>::value) == 0)
            probe = std::make_unique<TypedProbe<RTC::TimedLong>>(out->name(), log);
        else
            probe = std::make_unique<TypedProbe<RTC::TimedDoubleSeq>>(out->name(), log);
        if (!out->connect(probe->port()))
            throw std::runtime_error("no probe on out-port " + out->name());
        m_probes.push_back(std::move(probe));
    }
}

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

std::uint64_t Rig::count(const std::string& port) const {
    for (const auto& p : m_probes)
        if (p->port().name() == port) return p->port().accepted();
    return 0;
}

std::uint64_t Rig::total() const {
    std::uint64_t n = 0;
    for (const auto& p : m_probes) n += p->port().accepted();
    return n;
}

}  // namespace components
