/*
 * Checks how ErrorStatus numbers turn into names and that each Error factory renders its fixed
 * message text. It also checks that copying a Value duplicates its octets instead of sharing them.
 */
#include "snmp/error.hpp"

#include <gtest/gtest.h>

namespace quarvel::snmp {
namespace {

// Codes 0 through 18 have names. 19 and any negative number fall back to unknownStatus with the
// raw number in parentheses.
TEST(ErrorStatus, NamesAndUnknownNumbers) {
    EXPECT_EQ(ErrorStatus::from_i32(0).to_string(), "noError");
    EXPECT_EQ(ErrorStatus::from_i32(13).to_string(), "resourceUnavailable");
    EXPECT_EQ(ErrorStatus::from_i32(18).to_string(), "inconsistentName");
    EXPECT_EQ(ErrorStatus::from_i32(19).to_string(), "unknownStatus(19)");
    EXPECT_EQ(ErrorStatus::from_i32(-1).to_string(), "unknownStatus(-1)");
}

TEST(Error, EveryKindRendersItsFixedText) {
    struct Case {
        Error error;
        std::string_view text;
    };
    // The table fixes the exact wording of each message. response_error(2, 1) adds the status name
    // for code 2 (noSuchName). report with an OID appends the dotted OID in parentheses, with its
    // leading dot.
    const Case cases[] = {
        {Error::config("missing localized keys"), "invalid configuration: missing localized keys"},
        {Error::unsupported_operation(SnmpVersion::V1, "GetBulk"),
         "SNMP operation is not supported by V1: GetBulk"},
        {Error::invalid_oid("x"), "invalid object identifier: x"},
        {Error::ber_encode("x"), "BER encoding failed: x"},
        {Error::ber_decode("x"), "BER decoding failed: x"},
        {Error::timeout(), "SNMP request timed out"},
        {Error::response_error(2, 1), "SNMP response error 2 (noSuchName) at variable binding 1"},
        {Error::invalid_set_value(3, "a", "b"), "invalid SET value at variable binding 3 (a): b"},
        {Error::message_too_large(600, 484),
         "encoded SNMP message is 600 bytes, exceeding configured maximum 484"},
        {Error::authentication(), "SNMPv3 authentication failed"},
        {Error::privacy("x"), "SNMPv3 privacy operation failed: x"},
        {Error::notification_rejected("x"), "notification was rejected: x"},
        {Error::report(UsmReportKind::WrongDigest), "SNMPv3 report: WrongDigest"},
        {Error::report(UsmReportKind::WrongDigest, Oid{1, 3, 6, 1, 6, 3, 15, 1, 1, 5, 0}),
         "SNMPv3 report: WrongDigest (.1.3.6.1.6.3.15.1.1.5.0)"},
        {Error::response_mismatch(), "response did not match the outstanding request"},
        {Error::non_increasing_oid(Oid{1, 3}, Oid{1, 2}),
         "agent returned a non-increasing OID: previous .1.3, received .1.2"},
        {Error::traversal_exceeded("maxRepetitions", 7),
         "traversal exceeded the configured maxRepetitions limit (7)"},
        {Error::worker_stopped(), "blocking client worker stopped"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
    }
    // The system text after the prefix depends on the platform's error strings, so only the fixed
    // prefix is compared.
    EXPECT_TRUE(Error::transport(std::make_error_code(std::errc::connection_refused))
                    .message()
                    .starts_with("transport error: "));
}

TEST(Value, CopyIsDeep) {
    Value source = Value::octet_string("abc");
    Value copy = source;
    // Writing 'z' into the copy's first octet must leave the source equal to "abc"; this fails if
    // the copy shares storage.
    copy.get_if<value::OctetString>()->octets[0] = 'z';
    EXPECT_EQ(source, Value::octet_string("abc"));
    EXPECT_EQ(copy.kind(), ValueKind::OctetString);
}

} // namespace
} // namespace quarvel::snmp
