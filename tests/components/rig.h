// One component of the table in manual mode (no thread: every call runs on
// the test's thread), with a probe connected to each of its out-ports.
#pragma once

#include <memory>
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
    ~Rig();

    RTC::RTObject_impl& component() { return *m_component; }
    // Writes one sample to a named in-port, as a connected writer would (what
    // the port raises reaches the caller), then runs one execution if the
    // component publishes there.
    void feed(const Feed& f);
    void feed(const std::vector<Feed>& feeds);

    const std::vector<Published>& published() const { return m_published; }
    // Samples delivered to the probe on out-port `port` so far.
    std::uint64_t count(const std::string& port) const;
    // Samples delivered over all out-ports so far.
    std::uint64_t total() const;

  private:
    class Probe;
    template <class T>
    class TypedProbe;

    bool m_ticks;
    Component m_component;
    std::vector<std::unique_ptr<Probe>> m_probes;  // go before the component
    std::vector<Published> m_published;
};

}  // namespace components
