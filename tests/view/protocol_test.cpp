// The view's side of the Foxglove WebSocket protocol: the JSON it sends
// (schemas, messages, advertise), the binary frame, and what it makes of the
// clients' requests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "channel_registry.h"
#include "protocol.h"
#include "channel_json.h"

using nlohmann::json;

namespace {

// Builds channels and samples with fixed contents, runs them through the JSON and frame builders,
// and parses the JSON back so that checks compare values and not text layout. The binary frame is
// instead compared byte by byte. Client requests go the other way, from raw text to an operation
// with its lists. The registry test depends on the order of its updates, because each result is
// the difference from the set given before.
view::Channel channelOf(const char* type, std::optional<std::size_t> length) {
    view::Channel c;
    c.id = 7;
    c.host = "127.0.0.1:2810";
    c.port = "kelda0.frame";
    c.topic = "kelda0.frame";
    c.dataType = type;
    c.length = length;
    return c;
}

RTC::PulledSample sampleOf(std::initializer_list<double> values) {
    RTC::PulledSample s;
    s.tm.sec = 1700000000;
    s.tm.nsec = 123456789;
    s.seq = 42;
    s.age_s = 0;
    // The sequence gets its length first, since assigning through an index does not grow it. An
    // empty list leaves no values, which is enough where only the stamp is read.
    s.values.length(static_cast<CORBA::ULong>(values.size()));
    CORBA::ULong i = 0;
    for (const double v : values) s.values[i++] = v;
    return s;
}

TEST(SampleJson, messagesCarryStampSequenceAndDataAsTheSchemaSays) {
    const json seq = json::parse(view::messageOf(sampleOf({1.5, -2, 1e-300}), false));
    EXPECT_EQ(seq["header"]["stamp"]["sec"], 1700000000u);
    EXPECT_EQ(seq["header"]["stamp"]["nsec"], 123456789u);
    EXPECT_EQ(seq["header"]["seq"], 42u);
    // Equality is exact, so 1e-300 would expose output with a fixed number of decimals, which
    // would come back as 0.
    EXPECT_EQ(seq["data"], json::array({1.5, -2.0, 1e-300}));  // every digit survives
    // With the flag true, data is a bare number; with false, as above, it is an array.
    const json number = json::parse(view::messageOf(sampleOf({-17}), true));
    EXPECT_EQ(number["data"], -17);
    // Seconds times 10^9 plus nanoseconds: 1700000000 moves up nine digits and 123456789 fills
    // them. The result needs 64 bits.
    EXPECT_EQ(view::stampNs(sampleOf({}).tm), 1700000000123456789ull);

    const json doubles =
        json::parse(view::schemaOf(channelOf("IDL:RTC/TimedDoubleSeq:1.0", std::size_t{12})));
    EXPECT_EQ(doubles["properties"]["data"]["type"], "array");
    EXPECT_EQ(doubles["properties"]["data"]["minItems"], 12);
    EXPECT_EQ(doubles["properties"]["data"]["maxItems"], 12);
    EXPECT_EQ(doubles["required"], json::array({"header", "data"}));
    // Without a known length the bound must be absent; a minItems of 12 or 0 would both claim
    // something about the array.
    const json unknownLength =
        json::parse(view::schemaOf(channelOf("IDL:RTC/TimedDoubleSeq:1.0", std::nullopt)));
    EXPECT_FALSE(unknownLength["properties"]["data"].contains("minItems"));
    const json longs = json::parse(view::schemaOf(channelOf("IDL:RTC/TimedLong:1.0", {})));
    EXPECT_EQ(longs["properties"]["data"]["type"], "integer");
    EXPECT_EQ(view::schemaName(channelOf("IDL:RTC/TimedLong:1.0", {})), "TimedLong");
}

TEST(Protocol, advertiseAndMessageFrame) {
    const json advertise = json::parse(
        view::advertiseMessage({channelOf("IDL:RTC/TimedDoubleSeq:1.0", std::size_t{12})}));
    EXPECT_EQ(advertise["op"], "advertise");
    ASSERT_EQ(advertise["channels"].size(), 1u);
    const json& c = advertise["channels"][0];
    EXPECT_EQ(c["id"], 7);
    EXPECT_EQ(c["topic"], "kelda0.frame");
    EXPECT_EQ(c["encoding"], "json");
    EXPECT_EQ(c["schemaName"], "TimedDoubleSeq");
    // The schema travels as a string that itself holds JSON, so it is parsed a second time here.
    EXPECT_EQ(json::parse(c["schema"].get<std::string>())["type"], "object");

    const std::string frame = view::messageDataFrame(0x01020304u, 0x1122334455667788ull, "{}");
    // One opcode byte, four of subscription id, eight of time, then the payload: 1 + 4 + 8 + 2 =
    // 15. Both integers are little-endian, so 0x01020304 appears as 04 03 02 01. Distinct bytes
    // make any swapped order show up.
    const std::string expected("\x01\x04\x03\x02\x01\x88\x77\x66\x55\x44\x33\x22\x11{}", 15);
    EXPECT_EQ(frame, expected);
}

TEST(Protocol, clientRequests) {
    using Op = view::ClientRequest::Op;
    const auto sub = view::parseClientRequest(
        R"({"op":"subscribe","subscriptions":[{"id":0,"channelId":3},{"id":4294967295,"channelId":5}]})");
    ASSERT_EQ(sub.op, Op::Subscribe);
    ASSERT_EQ(sub.subscriptions.size(), 2u);
    // 4294967295 is the largest 32-bit unsigned value and must arrive intact; the malformed list
    // below holds the next one up, which must be refused and not wrap to 0.
    EXPECT_EQ(sub.subscriptions[1], std::make_pair(4294967295u, 5u));
    const auto unsub = view::parseClientRequest(R"({"op":"unsubscribe","subscriptionIds":[0,9]})");
    ASSERT_EQ(unsub.op, Op::Unsubscribe);
    EXPECT_EQ(unsub.subscriptionIds, (std::vector<std::uint32_t>{0, 9}));
    // A well-formed request with an operation the view does not handle is told apart from a
    // malformed one.
    EXPECT_EQ(view::parseClientRequest(R"({"op":"getParameters"})").op, Op::Unsupported);
    const char* malformed[] = {
        "",
        "[]",
        "{",
        R"({"op":3})",
        R"({"op":"subscribe"})",
        R"({"op":"subscribe","subscriptions":[{"id":-1,"channelId":3}]})",
        R"({"op":"subscribe","subscriptions":[{"id":4294967296,"channelId":3}]})",
        R"({"op":"subscribe","subscriptions":[{"id":"1","channelId":3}]})",
        R"({"op":"unsubscribe","subscriptionIds":[1.5]})",
    };
    for (const char* text : malformed)
        EXPECT_EQ(view::parseClientRequest(text).op, Op::Malformed) << text;
}

TEST(ChannelRegistry, keepsIdsWhilePortsStayAndReusesThemOnlyForTheSameChannel) {
    view::ChannelRegistry registry;
    const std::string a = "127.0.0.1:1", b = "127.0.0.1:2";
    const std::string dbl = "IDL:RTC/TimedDoubleSeq:1.0";
    auto first = registry.update({{a, "halmir0.th", dbl, 7}, {a, "kelda0.frame", dbl, 12}});
    ASSERT_EQ(first.added.size(), 2u);
    EXPECT_TRUE(first.removed.empty());
    const std::uint32_t th = first.added[0].id, frame = first.added[1].id;
    EXPECT_NE(th, frame);

    EXPECT_TRUE(registry.update({{a, "halmir0.th", dbl, 7}, {a, "kelda0.frame", dbl, 12}}).empty());

    // kelda0 goes; a second host brings a halmir0 of its own: both names qualified.
    auto second = registry.update({{a, "halmir0.th", dbl, 7}, {b, "halmir0.th", dbl, 7}});
    // The order of removed ids is left open, hence the sort. Comparing with {th, frame} also
    // relies on th being the lower id, the one given to the first port listed.
    std::vector<std::uint32_t> removed = second.removed;
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::uint32_t>{th, frame}));
    ASSERT_EQ(second.added.size(), 2u);
    // The port on the first host did not change, yet its topic did, so its old id is withdrawn and
    // it is advertised anew under the qualified name.
    EXPECT_EQ(second.added[0].topic, a + "/halmir0.th");
    EXPECT_EQ(second.added[1].topic, b + "/halmir0.th");

    // Back as it was: the old ids; a changed length is a new channel.
    auto third = registry.update({{a, "halmir0.th", dbl, 7}, {a, "kelda0.frame", dbl, 6}});
    ASSERT_EQ(third.added.size(), 2u);
    // The id withdrawn in the second update returns, so the registry has to remember channels that
    // are no longer present.
    EXPECT_EQ(third.added[0].id, th);
    EXPECT_NE(third.added[1].id, frame);
    EXPECT_NE(third.added[1].id, th);
    ASSERT_NE(registry.find(th), nullptr);
    EXPECT_EQ(registry.find(th)->topic, "halmir0.th");
    // An id whose channel is not in the current set finds nothing, even though it was handed out
    // earlier.
    EXPECT_EQ(registry.find(frame), nullptr);
}

}  // namespace
