/*
 * Tests SecretBytes for value semantics at sizes around inline_capacity, equality by length and
 * content, zeroing of inline storage on move, and printing that reveals only the length.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "snmp/secret.hpp"
#include "snmp/tests/hex.hpp"

namespace quarvel::snmp {
namespace {

using testing_hex::text_octets;

class SecretSizes : public testing::TestWithParam<std::size_t> {};

// Inline and heap storage behave alike: copies are equal, a moved-from value is empty.
TEST_P(SecretSizes, CopiesCompareEqualAndMovesEmptyTheSource) {
    const std::string text(GetParam(), 'k');
    SecretBytes secret = SecretBytes::from_text(text);
    ASSERT_EQ(secret.size(), text.size());

    SecretBytes copy = secret;
    EXPECT_EQ(copy, secret);

    SecretBytes moved = std::move(copy);
    EXPECT_TRUE(copy.empty()); // NOLINT(bugprone-use-after-move): moved-from state is specified
    EXPECT_EQ(moved, secret);

    SecretBytes assigned = SecretBytes::from_text("other");
    assigned = std::move(moved);
    EXPECT_TRUE(moved.empty()); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(assigned, secret);

    assigned.wipe();
    EXPECT_TRUE(assigned.empty());
}

// Sizes 0, 1, inline_capacity, one above it and 300 cover empty, inline and heap storage.
INSTANTIATE_TEST_SUITE_P(InlineAndHeap, SecretSizes,
                         testing::Values(0, 1, SecretBytes::inline_capacity,
                                         SecretBytes::inline_capacity + 1, 300));

// Equality needs the same length and the same octets; construction from octets and from_text
// agree.
TEST(SecretBytes, DiffersByLengthOrOctet) {
    EXPECT_NE(SecretBytes::from_text("maplesyrup"), SecretBytes::from_text("maplesyru"));
    EXPECT_NE(SecretBytes::from_text("maplesyrup"), SecretBytes::from_text("maplesyruq"));
    EXPECT_EQ(SecretBytes(text_octets("abc")), SecretBytes::from_text("abc"));
}

TEST(SecretBytes, MovedFromInlineStorageIsZeroed) {
    SecretBytes secret = SecretBytes::from_text("maplesyrup");
    // The pointer into the ten-octet buffer stays valid after the move because secret itself still
    // exists, so the test can read what the move left behind.
    const std::uint8_t* storage = secret.bytes().data();
    SecretBytes target = std::move(secret);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(storage[i], 0) << i;
    }
    EXPECT_EQ(target, SecretBytes::from_text("maplesyrup"));
}

TEST(SecretBytes, PrintsOnlyItsLength) {
    std::ostringstream out;
    // The printer shows no octets, only their count, here 10.
    PrintTo(SecretBytes::from_text("maplesyrup"), &out);
    EXPECT_EQ(out.str(), "<secret of 10 octets>");
}

} // namespace
} // namespace quarvel::snmp
