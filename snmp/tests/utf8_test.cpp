#include <gtest/gtest.h>

#include "snmp/tests/hex.hpp"
#include "snmp/utf8.hpp"

namespace quarvel::snmp {
namespace {

using testing_hex::hex;

TEST(Utf8, AcceptsShortestFormsOnly) {
    struct Case {
        std::string_view octets;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"41 42", true},
        {"c3 a9", true},        // U+00E9
        {"e2 82 ac", true},     // U+20AC
        {"f0 9f 98 80", true},  // U+1F600
        {"f4 8f bf bf", true},  // U+10FFFF
        {"c0 80", false},       // overlong NUL
        {"e0 80 80", false},    // overlong
        {"f0 80 80 80", false}, // overlong
        {"ed a0 80", false},    // surrogate
        {"f4 90 80 80", false}, // above U+10FFFF
        {"80", false},          // lone continuation
        {"c3", false},          // truncated
        {"e2 82", false},       // truncated
        {"e2 28 a1", false},    // bad continuation
        {"ff", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(hex(c.octets)), c.valid) << c.octets;
    }
}

} // namespace
} // namespace quarvel::snmp
