// One component in manual mode (no thread: every call runs on the caller's
// thread), with a probe connected to each of its out-ports: a component of
// the table (component_cases.h), or one a component's own tests make.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "component_cases.h"

namespace components {

// One sample seen on an out-port (a TimedLong as its one value).
struct Published {
    std::string port;
    std::vector<double> values;
    bool operator==(const Published& o) const { return port == o.port && values == o.values; }
};

class Rig {
  public:
    // Records every sample published, in order, when `record` is set; counts
    // them in any case (count() allocates nothing). Throws std::runtime_error
    // if the component does not initialise or a probe cannot be connected
    // (no test framework needed, so fuzz targets use it too).
    explicit Rig(const Case& c, bool record = true);
    // A component made (and set up) by the caller, not yet initialised;
    // records, and feed() runs no execution.
    explicit Rig(Component component);
    ~Rig();

    RTC::RTObject_impl& component() { return *m_component; }
    // The component as the class it is.
    template <class T>
    T& component() {
        return dynamic_cast<T&>(*m_component);
    }
    // Writes one sample to a named in-port, as a connected writer would (what
    // the port raises reaches the caller), then runs one execution if the
    // component publishes there.
    void feed(const Feed& f);
    void feed(const std::vector<Feed>& feeds);

    // Read while no sample is being delivered (a probe may be fed from any
    // thread; each records under a lock).
    const std::vector<Published>& published() const { return m_published; }
    // The values of the last sample published on out-port `port` (empty if
    // none was).
    std::vector<double> last(const std::string& port) const;
    // Samples delivered to the probe on out-port `port` so far.
    std::uint64_t count(const std::string& port) const;
    // Samples delivered over all out-ports so far.
    std::uint64_t total() const;

  private:
    class Probe;
    template <class T>
    class TypedProbe;

    Rig(Component component, const std::string& name, bool ticks, bool record);
    void note(const std::string& port, std::vector<double> values);

    bool m_ticks;
    Component m_component;
    std::vector<std::unique_ptr<Probe>> m_probes;  // go before the component
    mutable std::mutex m_publishedMutex;
    std::vector<Published> m_published;
};

}  // namespace components
