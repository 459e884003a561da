/*
 * Tests parse_extend_entry, which reads one <extend> element (permanent) or <managedExtend>
 * element into a PersistedExtendEntry, and validate_extend_entries. Each case builds an element
 * from its attributes and parses it. describe turns either the parsed fields or the error message
 * into one string, so a single comparison covers success and failure. The cases pin defaults,
 * byte-length limits, the absolute-path rule in exec mode, trimming and case folding of keyword
 * values, cache-time bounds, and which status and storage values each element kind accepts.
 */
#include <gtest/gtest.h>

#include "agent/config/extend_config.hpp"
#include "agent/config/tests/repeated_text.hpp"

namespace quarvel::agent::config {
namespace {

struct ExtendCase {
    std::string name;
    bool permanent;
    std::vector<XmlElement::Attribute> attributes;
    // "token command args input cache exec run notActive storage status", or the error text.
    std::string expected;
};

// Fields are joined by '|' in the order listed on ExtendCase::expected. Enums are printed as their
// integer values, and storage and status as SNMP StorageType and RowStatus numbers: storage 2
// volatile, 3 nonVolatile, 4 permanent; status 1 active, 2 notInService, 3 notReady.
std::string describe(const Result<PersistedExtendEntry>& row) {
    if (!row) {
        return row.error().message();
    }
    const auto& e = row->entry;
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", e.token, e.command, e.args, e.input,
                       e.cache_time_seconds, static_cast<int>(e.exec_type),
                       static_cast<int>(e.run_type), e.not_active, row->storage_type,
                       row->row_status);
}

void PrintTo(const ExtendCase& c, std::ostream* out) {
    *out << c.name;
}

class ExtendTable : public testing::TestWithParam<ExtendCase> {};

TEST_P(ExtendTable, ReadsOrFails) {
    const auto& c = GetParam();
    // The permanent flag selects both the element name and the rules parse_extend_entry applies.
    XmlElement element(c.permanent ? "extend" : "managedExtend", c.attributes);
    // A successful row always contains nine '|' separators and no error text contains one, so an
    // expected value without '|' is treated as an error message and gains the loader's prefix.
    auto expected = c.expected.find('|') == std::string::npos
                        ? "invalid agent configuration: " + c.expected
                        : c.expected;
    EXPECT_EQ(describe(parse_extend_entry(element, c.permanent)), expected);
}

// 255 bytes is the longest accepted token and 256 the first refused, checked here with one-byte
// ASCII characters.
const std::string token255(255, 't');
const std::string token256(256, 't');

// Permanent defaults give "5|1|1|false|4|1": cache 5, exec 1, run 1, active, permanent storage,
// status active. A managed row without a command parses as notReady (status 3) with nonVolatile
// storage. U+00E9 takes two UTF-8 bytes, so 128 copies make 256 bytes and are refused. Keyword
// values are trimmed and lower-cased, and hyphens are ignored, as " SHELL ", "Run-On-Set" and the
// lower-cased "perl" in the error show. " -1 " and "+0" parse after trimming. 2147483648 exceeds a
// signed 32-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExtendTable,
    testing::Values(
        ExtendCase{"Defaults",
                   true,
                   {{"token", "a"}, {"command", "/bin/true"}},
                   "a|/bin/true|||5|1|1|false|4|1"},
        ExtendCase{"MissingToken", true, {{"command", "/bin/true"}}, "<extend> is missing token"},
        ExtendCase{"EmptyToken",
                   true,
                   {{"token", ""}},
                   "extend token must contain between 1 and 255 UTF-8 bytes"},
        ExtendCase{"LongestToken", false, {{"token", token255}}, token255 + "||||5|1|1|true|3|3"},
        ExtendCase{"TooLongToken",
                   false,
                   {{"token", token256}},
                   "extend token must contain between 1 and 255 UTF-8 bytes"},
        ExtendCase{"TokenCountsOctets",
                   false,
                   {{"token", repeated("\u00e9", 128)}},
                   "extend token must contain between 1 and 255 UTF-8 bytes"},
        ExtendCase{"ExtendNeedsCommand",
                   true,
                   {{"token", "a"}},
                   "extend command must contain between 1 and 255 UTF-8 bytes"},
        ExtendCase{"LongArgs",
                   true,
                   {{"token", "a"}, {"command", "/x"}, {"args", token256}},
                   "extend args must contain between 0 and 255 UTF-8 bytes"},
        ExtendCase{"LongInput",
                   true,
                   {{"token", "a"}, {"command", "/x"}, {"input", token256}},
                   "extend input must contain between 0 and 255 UTF-8 bytes"},
        ExtendCase{
            "ManagedWithoutCommandIsNotReady", false, {{"token", "m"}}, "m||||5|1|1|true|3|3"},
        ExtendCase{"ManagedActiveNeedsCommand",
                   false,
                   {{"token", "m"}, {"status", "active"}},
                   "active extend row m must specify a command"},
        ExtendCase{"RelativeExecCommand",
                   true,
                   {{"token", "a"}, {"command", "bin/true"}},
                   "extend command for token a must be an absolute path in exec mode"},
        ExtendCase{"LeadingBlankIsRelative",
                   true,
                   {{"token", "a"}, {"command", " /bin/true"}},
                   "extend command for token a must be an absolute path in exec mode"},
        ExtendCase{"ShellAcceptsRelative",
                   true,
                   {{"token", "a"}, {"command", "bin/true"}, {"execType", " SHELL "}},
                   "a|bin/true|||5|2|1|false|4|1"},
        ExtendCase{"CacheMinusOne",
                   true,
                   {{"token", "a"}, {"command", "/x"}, {"cacheTimeSeconds", " -1 "}},
                   "a|/x|||-1|1|1|false|4|1"},
        ExtendCase{"CacheZero",
                   true,
                   {{"token", "a"}, {"command", "/x"}, {"cacheTimeSeconds", "+0"}},
                   "a|/x|||0|1|1|false|4|1"},
        ExtendCase{"CacheMinusTwo",
                   true,
                   {{"token", "a"}, {"command", "/x"}, {"cacheTimeSeconds", "-2"}},
                   "extend cacheTimeSeconds must be -1 or non-negative"},
        ExtendCase{"CacheBlank",
                   true,
                   {{"token", "a"}, {"command", "/x"}, {"cacheTimeSeconds", " "}},
                   "invalid extend cacheTimeSeconds: cannot parse integer from empty string"},
        ExtendCase{"CacheHuge",
                   true,
                   {{"token", "a"}, {"command", "/x"}, {"cacheTimeSeconds", "2147483648"}},
                   "invalid extend cacheTimeSeconds: number too large to fit in target type"},
        ExtendCase{"BadExecType",
                   true,
                   {{"token", "a"}, {"command", "/x"}, {"execType", " Perl "}},
                   "extend execType must be exec or shell, received perl"},
        ExtendCase{"RunOnSet",
                   true,
                   {{"token", "a"},
                    {"command", "/x"},
                    {"runType", "Run-On-Set"},
                    {"status", "Not-In-Service"}},
                   "a|/x|||5|1|2|true|4|2"},
        ExtendCase{"RunTypeNumbers",
                   true,
                   {{"token", "a"}, {"command", "/x"}, {"runType", "2"}, {"execType", "2"}},
                   "a|/x|||5|2|2|false|4|1"},
        ExtendCase{"BadRunType",
                   true,
                   {{"token", "a"}, {"command", "/x"}, {"runType", "always"}},
                   "extend runType must be run-on-read or run-on-set, received always"},
        ExtendCase{"ExtendRefusesNotReady",
                   true,
                   {{"token", "a"}, {"command", "/x"}, {"status", "notReady"}},
                   "extend status must be active or notInService, received notready"},
        ExtendCase{"ManagedNotReady",
                   false,
                   {{"token", "m"}, {"command", "/x"}, {"status", "not-ready"}, {"storage", "2"}},
                   "m|/x|||5|1|1|true|2|3"},
        ExtendCase{"ManagedStorageNumber",
                   false,
                   {{"token", "m"}, {"command", "/x"}, {"storage", "3"}},
                   "m|/x|||5|1|1|false|3|1"},
        ExtendCase{"ManagedStorageWord",
                   false,
                   {{"token", "m"}, {"command", "/x"}, {"storage", "Non-Volatile"}},
                   "m|/x|||5|1|1|false|3|1"},
        ExtendCase{"ManagedPermanentStorage",
                   false,
                   {{"token", "m"}, {"command", "/x"}, {"storage", "permanent"}},
                   "managed extend storage must be volatile or nonVolatile, received permanent"}),
    [](const testing::TestParamInfo<ExtendCase>& info) { return info.param.name; });

// Builds an entry with only the token set and every other field at its default.
ExtendEntryConfig entry(std::string token) {
    ExtendEntryConfig e;
    e.token = std::move(token);
    return e;
}

// Two configured rows plus one persisted row make three. With a maximum of 2 the count error is
// reported even though token a is also duplicated, so the count is checked first. With 3 the
// duplicate is reported. Renaming the persisted token to "A" passes, so token comparison is
// case-sensitive.
TEST(ExtendRows, CountComesBeforeTokens) {
    std::vector<ExtendEntryConfig> entries{entry("a"), entry("b")};
    std::vector<PersistedExtendEntry> persisted{{entry("a")}};
    EXPECT_EQ(
        validate_extend_entries(entries, persisted, 2).error().message(),
        "invalid agent configuration: configured extension rows exceed extend.maxEntries (2)");
    EXPECT_EQ(validate_extend_entries(entries, persisted, 3).error().message(),
              "invalid agent configuration: duplicate extend token a");
    persisted[0].entry.token = "A";
    EXPECT_TRUE(validate_extend_entries(entries, persisted, 3));
}

} // namespace
} // namespace quarvel::agent::config
