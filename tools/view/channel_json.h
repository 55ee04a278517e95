// The JSON of the view's channels: each channel's JSON schema and each
// sample's message,
//   {"header":{"stamp":{"sec":S,"nsec":N},"seq":Q},"data":[...]}
// where `data` is the array of a TimedDoubleSeq (its length fixed in the
// schema once known) and a number for a TimedLong: the same JSON as a
// recording's messages (recording's sample_json.h writes both), so a page or
// a viewer reads the live ports and a recording alike.
#pragma once

#include <Remote.hh>
#include <cstdint>
#include <string>

#include "channel.h"

namespace view {

// "TimedDoubleSeq" or "TimedLong".
std::string schemaName(const Channel& channel);
// The JSON schema (as text) of the channel's messages.
std::string schemaOf(const Channel& channel);
// The message of one pulled sample, as text.
std::string messageOf(const RTC::PulledSample& sample, bool isLong);
// The sample's measurement stamp in nanoseconds since the epoch.
std::uint64_t stampNs(const RTC::Time& stamp);

}  // namespace view
