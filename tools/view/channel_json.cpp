/*
 * Maps channels and pulled samples onto the recording formatters. The test on the repository id
 * picks the schema's name, while messageOf takes the same choice as a flag from its caller.
 */
#include "channel_json.h"

#include "sample_json.h"  // recording's: the one writer of sample JSON

namespace view {

bool Channel::isLong() const { return dataType.find("TimedLong") != std::string::npos; }

std::string schemaName(const Channel& channel) {
    return channel.isLong() ? recording::TIMED_LONG : recording::TIMED_DOUBLE_SEQ;
}

std::string schemaOf(const Channel& channel) {
    // A length not yet known goes in as 0, for which the schema sets no item count.
    return recording::sampleSchema(schemaName(channel), channel.length.value_or(0));
}

std::string messageOf(const RTC::PulledSample& sample, bool isLong) {
    recording::Sample taken;
    taken.seq = sample.seq;
    taken.stampNs = static_cast<std::int64_t>(stampNs(sample.tm));
    taken.values.assign(sample.values.get_buffer(),
                        sample.values.get_buffer() + sample.values.length());
    std::string message;
    recording::formatSample(taken, isLong, message);
    return message;
}

std::uint64_t stampNs(const RTC::Time& stamp) {
    // The seconds are widened before the multiplication, which would overflow 32 bits from 5 s on.
    return static_cast<std::uint64_t>(stamp.sec) * 1000000000ull + stamp.nsec;
}

}  // namespace view
