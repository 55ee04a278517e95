/*
 * Describes a channel's messages as a JSON schema and writes pulled samples in the same shape: a
 * header with stamp and sequence number, and data that is either one integer or an array of
 * numbers. schemaOf and messageOf have to change together, because a viewer reads the one by the
 * other.
 */
#include "sample_json.h"

#include <nlohmann/json.hpp>

namespace view {

using nlohmann::json;

// A substring match, so the name may stand inside a longer type string.
bool Channel::isLong() const { return dataType.find("TimedLong") != std::string::npos; }

std::string schemaName(const Channel& channel) {
    return channel.isLong() ? "armctl.TimedLong" : "armctl.TimedDoubleSeq";
}

std::string schemaOf(const Channel& channel) {
    const json unsigned32 = {{"type", "integer"}, {"minimum", 0}, {"maximum", 4294967295u}};
    json nsec = unsigned32;
    nsec["maximum"] = 999999999;
    const json stamp = {{"type", "object"},
                        {"properties", {{"sec", unsigned32}, {"nsec", nsec}}},
                        {"required", {"sec", "nsec"}}};
    const json header = {
        {"type", "object"},
        {"properties", {{"stamp", stamp}, {"seq", {{"type", "integer"}, {"minimum", 1}}}}},
        {"required", {"stamp", "seq"}}};
    json data;
    if (channel.isLong()) {
        data = {{"type", "integer"}, {"minimum", -2147483648LL}, {"maximum", 2147483647}};
    } else {
        data = {{"type", "array"}, {"items", {{"type", "number"}}}};
        // A known length of 6 sets both limits to 6; without one, arrays of any length fit the
        // schema.
        if (channel.length) {
            data["minItems"] = *channel.length;
            data["maxItems"] = *channel.length;
        }
    }
    const json schema = {{"title", schemaName(channel)},
                         {"type", "object"},
                         {"properties", {{"header", header}, {"data", data}}},
                         {"required", {"header", "data"}}};
    return schema.dump();
}

std::string messageOf(const RTC::PulledSample& sample, bool isLong) {
    json data;
    if (isLong) {
        // A long sample comes as one value.
        data = sample.values.length() > 0 ? static_cast<long long>(sample.values[0]) : 0;
    } else {
        // Set first so that a sample without values is written as [] and not as null.
        data = json::array();
        for (CORBA::ULong i = 0; i < sample.values.length(); ++i) data.push_back(sample.values[i]);
    }
    const json message = {
        {"header",
         {{"stamp", {{"sec", sample.tm.sec}, {"nsec", sample.tm.nsec}}}, {"seq", sample.seq}}},
        {"data", data}};
    return message.dump();
}

std::uint64_t stampNs(const RTC::Time& stamp) {
    // Computed in 64 bits: 2 s and 5 ns give 2000000005, while a 32-bit product would overflow
    // from 5 s on.
    return static_cast<std::uint64_t>(stamp.sec) * 1000000000ull + stamp.nsec;
}

}  // namespace view
