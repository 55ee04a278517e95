/*
 * Checks how a property list is built from a flat table of alternating keys and values, where
 * reading stops, and how lookup and replacement behave on the result. The two tables are shared by
 * the tests and only read, so changing an entry shifts the sizes and positions expected below.
 */
#include <gtest/gtest.h>
#include <rtc/Properties.h>

namespace {

// Ten pairs, then a terminating key; the strings behind it are bait that must not turn up as
// properties.
const char* plain_profile[] = {"implementation_id",
                               "x",
                               "type_name",
                               "x",
                               "description",
                               "d",
                               "version",
                               "1.0",
                               "vendor",
                               "v",
                               "category",
                               "c",
                               "activity_type",
                               "DataFlowComponent",
                               "max_instance",
                               "10",
                               "language",
                               "C++",
                               "lang_type",
                               "compile",
                               "",
                               "ignored",
                               "after",
                               "terminator"};

// The same keys with "kind" added between "activity_type" and "max_instance", and nothing behind
// the terminator.
const char* kind_profile[] = {"implementation_id",
                              "y",
                              "type_name",
                              "y",
                              "description",
                              "d",
                              "version",
                              "1.0",
                              "vendor",
                              "v",
                              "category",
                              "c",
                              "activity_type",
                              "DataFlowComponent",
                              "kind",
                              "DataFlow",
                              "max_instance",
                              "10",
                              "language",
                              "C++",
                              "lang_type",
                              "compile",
                              ""};

TEST(Properties, ReadsEveryPairUpToTheEmptyKey) {
    // The count is far larger than the table, so only the terminator keeps the constructor from
    // reading past the array's end.
    const RTC::Properties plain(plain_profile, 2147483647);
    EXPECT_EQ(plain.size(), 10u);
    EXPECT_EQ(plain.getProperty("lang_type"), "compile");
    EXPECT_FALSE(plain.hasKey("after"));

    const RTC::Properties withKind(kind_profile, 2147483647);
    EXPECT_EQ(withKind.size(), 11u);
    EXPECT_EQ(withKind.getProperty("kind"), "DataFlow");
    // Order is kept as in the table.
    EXPECT_EQ(withKind.pairs()[7].first, "kind");
    EXPECT_EQ(withKind.pairs()[8].first, "max_instance");
}

TEST(Properties, CountLimitsTheStringsRead) {
    // The count is in strings, not pairs: 4 strings give 2 properties.
    const RTC::Properties two(plain_profile, 4);
    EXPECT_EQ(two.size(), 2u);
    const RTC::Properties oddCount(plain_profile, 3);  // a key without its value is dropped
    EXPECT_EQ(oddCount.size(), 1u);
    // A null table gives an empty list even though the count claims 10 strings.
    const RTC::Properties none(nullptr, 10);
    EXPECT_EQ(none.size(), 0u);
}

TEST(Properties, LookupFallbackAndReplace) {
    RTC::Properties p(plain_profile, 2147483647);
    const std::string fallback = "none";
    EXPECT_EQ(p.getProperty("missing", fallback), "none");
    // Setting a key that exists replaces its value and adds no second pair, so the size stays 10.
    p.setProperty("version", "2.0");
    EXPECT_EQ(p.getProperty("version"), "2.0");
    EXPECT_EQ(p.size(), 10u);
}

}  // namespace
