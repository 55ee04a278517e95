// Any sequence of samples, of any length and any values, into the in-ports of
// any component: nothing non-finite is published, and a refused sample
// changes nothing published (the same run without the refused samples
// publishes exactly the same). The first byte picks a case of the component
// table, the rest is a list of writes: the in-port, the length (mostly the
// length the port expects) and the values.
#include <map>

#include "component_cases.h"
#include "component_checks.h"

namespace {

using components::Case;
using components::Feed;
using components::Rig;

// The writes the input describes, for the in-ports of `component`.
std::vector<Feed> decodeWrites(fuzz::Input& in, const RTC::RTObject_impl& component) {
    const auto& ports = component.inPorts();
    std::vector<Feed> writes;
    while (!in.empty() && writes.size() < 64) {
        const RTC::InPortBase& port = *ports[in.byte() % ports.size()];
        const std::uint8_t lengthByte = in.byte();
        const CORBA::ULong length = lengthByte < 224 ? port.expectedValues() : lengthByte % 64;
        RTC::TimedDoubleSeq sample;
        sample.tm = RTC::Time{};
        sample.data.length(length);
        for (CORBA::ULong i = 0; i < length; ++i) sample.data[i] = in.value();
        writes.push_back({port.name(), sample});
    }
    return writes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<Case> cases = components::allCases();
    fuzz::Input in(data, size);
    const Case& c = cases[in.byte() % cases.size()];

    Rig rig(c);
    const std::vector<Feed> writes = decodeWrites(in, rig.component());
    fuzz::activate(rig, c);
    std::vector<Feed> accepted;
    for (const Feed& write : writes) {
        const std::size_t before = rig.published().size();
        try {
            rig.feed(write);
            accepted.push_back(write);
        } catch (const CORBA::BAD_PARAM&) {
            fuzz::require(rig.published().size() == before,
                          c.name + ": a refused sample into " + write.port + " published");
        }
        fuzz::requireFinitePublished(rig, before, c.name);
    }

    Rig twin(c);
    fuzz::activate(twin, c);
    twin.feed(accepted);
    fuzz::require(twin.published() == rig.published(),
                  c.name + ": the refused samples changed what was published");
    return 0;
}
