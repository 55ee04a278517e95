// How a sample and an event read as JSON in a recording, so that viewers show
// them without anything of ours:
//   {"header":{"stamp":{"sec":S,"nsec":N},"seq":Q},"data":[v0,v1,...]}
// (a TimedLong: "data":5). A double is written in the shortest form that
// reads back as the same double; JSON has no NaN or infinity, so NaN is
// written as null and the infinities as 1e999 and -1e999 (which JSON readers
// take as infinity).
#pragma once

#include <cstddef>
#include <string>

#include "recorded.h"

namespace recording {

inline constexpr const char* TIMED_DOUBLE_SEQ = "TimedDoubleSeq";
inline constexpr const char* TIMED_LONG = "TimedLong";
inline constexpr const char* EVENT_SCHEMA = "recording.Event";

// Replaces `out` with the sample's JSON; `integer` for a TimedLong. Allocates
// only when `out` lacks the capacity.
void formatSample(const Sample& sample, bool integer, std::string& out);
void formatEvent(const Event& event, std::string& out);

// The JSON schema of a port type: the length as minItems = maxItems when the
// stream has one (length > 0).
std::string sampleSchema(const std::string& type, std::size_t length);
std::string eventSchema();

// Reads seq and the values of a sample's JSON into `sample` (the stamps come
// from the message record). Throws mcap::FormatError when it is not one of
// ours.
void parseSample(const char* json, std::size_t size, Sample& sample);

// Appends `text` as a JSON string, quotes included.
void appendJsonString(const std::string& text, std::string& out);

}  // namespace recording
