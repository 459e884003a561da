/*
 * Tests the BER layer: Reader's header parsing and absolute offsets, Encoder's minimal lengths and
 * buffer reuse, the integer, unsigned and OID content codecs, tag-based value mapping and
 * variable-binding lists. Errors are compared by detail text through failure(), which also checks
 * that the kind is BerDecode. Header and value cases run as parameterized suites; the rest loop
 * over tables of hex input and expected text.
 */
#include <gtest/gtest.h>

#include "snmp/ber.hpp"
#include "snmp/tests/hex.hpp"

namespace quarvel::snmp::ber {
namespace {

using testing_hex::hex;
using testing_hex::to_hex;

// Prefix that message() puts before the detail text; only the last test checks it.
constexpr std::string_view kDecode = "BER decoding failed: ";

// The error text without the kind's prefix, or "" when `result` holds a value.
template <typename T>
std::string failure(const Result<T>& result) {
    // Returning "" on success lets tables use an empty error to mean the input must decode.
    if (result) {
        return "";
    }
    // EXPECT rather than ASSERT, so a wrong kind is reported but the detail is still returned for
    // the caller's comparison.
    EXPECT_EQ(result.error().kind(), Error::Kind::BerDecode) << result.error().message();
    return std::string(result.error().detail());
}

// Each octet is followed by a space, so repeat("00", 3) gives "00 00 00 " with a trailing space
// that hex() must accept.
std::string repeat(std::string_view octet, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += octet;
        out += ' ';
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Element headers

struct TlvCase {
    std::string input;
    std::string error; // empty: decodes
    std::uint8_t tag = 0;
    // Checked only when error is empty.
    std::size_t content_length = 0;
};

// Prints only the first 24 characters so cases built with repeat() do not flood failure output.
void PrintTo(const TlvCase& c, std::ostream* out) {
    *out << c.input.substr(0, 24);
}

class ReadTlv : public testing::TestWithParam<TlvCase> {};

TEST_P(ReadTlv, DecodesHeaderOrRefusesWithExactText) {
    const auto& c = GetParam();
    Bytes input = hex(c.input);
    Reader reader(input);
    auto tlv = reader.read_tlv();
    ASSERT_EQ(failure(tlv), c.error);
    if (!tlv) {
        // A refused header must leave the reader where it started.
        EXPECT_EQ(reader.position(), 0u);
        return;
    }
    EXPECT_EQ(tlv->tag, c.tag);
    EXPECT_EQ(tlv->content.size(), c.content_length);
    EXPECT_EQ(tlv->end, input.size());
    // Content sits at the end of the input, so its start is the header length; for "04 81 80" plus
    // 128 octets, 131 - 128 = 3.
    EXPECT_EQ(tlv->start, input.size() - c.content_length);
    EXPECT_EQ(tlv->content.data(), input.data() + tlv->start) << "content must borrow the input";
    EXPECT_TRUE(reader.at_end());
}

// A first length octet of 0x81 or 0x82 means one or two length octets follow and 0x80 marks an
// indefinite length; "81 05" is refused because 5 fits the short form, and "82 00 80" because of
// its leading zero octet.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ReadTlv,
    testing::Values(TlvCase{"04 03 61 62 63", "", 0x04, 3}, TlvCase{"05 00", "", 0x05, 0},
                    TlvCase{"04 7F " + repeat("00", 127), "", 0x04, 127},
                    TlvCase{"04 81 80 " + repeat("00", 128), "", 0x04, 128},
                    TlvCase{"04 82 01 00 " + repeat("00", 256), "", 0x04, 256},
                    // A high tag number form is not recognised: 1F is the tag, 01 the length.
                    TlvCase{"1F 01 00", "", 0x1F, 1}, TlvCase{"", "unexpected end of BER data"},
                    TlvCase{"04", "missing BER length"},
                    TlvCase{"04 80 00 00", "indefinite BER lengths are not supported"},
                    TlvCase{"04 89 " + repeat("01", 9), "invalid BER length"},
                    TlvCase{"04 84 01 02", "invalid BER length"},
                    TlvCase{"04 81 05 " + repeat("00", 5), "non-minimal BER length"},
                    TlvCase{"04 82 00 80 " + repeat("00", 128), "non-minimal BER length"},
                    TlvCase{"04 05 01 02 03", "BER value exceeds containing buffer"},
                    TlvCase{"04 88 FF FF FF FF FF FF FF FF",
                            "BER value exceeds containing buffer"}));

TEST(Reader, NestedElementsKeepAbsoluteOffsets) {
    Bytes input = hex("30 07 02 01 05 04 02 61 62");
    Reader outer(input);
    auto sequence = outer.read_tlv();
    ASSERT_TRUE(sequence);
    // The inner reader starts at base 2, the outer content offset, and reports every position
    // relative to the outer input.
    Reader inner = Reader::over(*sequence);
    EXPECT_EQ(inner.base(), 2u);
    auto first = inner.read_expected(tag::Integer, "version");
    auto second = inner.read_tlv();
    ASSERT_TRUE(first && second);
    // INTEGER header at 2 gives content at 4; it ends at 5, so the OCTET STRING content starts at
    // 7 and ends at 9.
    EXPECT_EQ(first->start, 4u);
    EXPECT_EQ(second->start, 7u);
    EXPECT_EQ(second->end, 9u);
    EXPECT_TRUE(inner.at_end());
    EXPECT_EQ(failure(inner.read_tlv()), "unexpected end of BER data");
}

TEST(Reader, TagMismatchNamesTheElement) {
    Bytes input = hex("04 00");
    Reader reader(input);
    // The error names the element and gives both tags as lowercase hex.
    EXPECT_EQ(failure(reader.read_expected(tag::ObjectIdentifier, "OID")),
              "expected OID tag 0x06, received 0x04");
    auto tlv = Reader(input).read_tlv();
    EXPECT_EQ(failure(expect_tag(*tlv, 0xA2, "x")), "expected x tag 0xa2, received 0x04");
    // On a match expect_tag hands back the element itself.
    EXPECT_EQ(expect_tag(*tlv, tag::OctetString, "community")->tag, tag::OctetString);
}

TEST(Encoder, LengthsAreMinimal) {
    // 127 is the largest short-form length; 255 is the largest with one length octet and 256 needs
    // two.
    const std::pair<std::size_t, std::string_view> cases[] = {
        {0, "04 00"},      {127, "04 7F"},       {128, "04 81 80"},
        {255, "04 81 FF"}, {256, "04 82 01 00"}, {65536, "04 83 01 00 00"},
    };
    for (const auto& [length, header] : cases) {
        Bytes content(length, 0xAB);
        Bytes encoded = encode_tlv(tag::OctetString, content);
        Bytes expected = hex(header);
        expected.insert(expected.end(), content.begin(), content.end());
        EXPECT_EQ(encoded, expected) << length;
    }
}

// The expected output shows that a later put lands in front of earlier bytes, and wrap() puts a
// header in front of only what was written since mark.
TEST(Encoder, ReusedBufferKeepsOnlyTheNewMessage) {
    Encoder out(4);
    out.put_tlv(tag::OctetString, hex(repeat("11", 300)));
    // clear() must drop the 300-octet element even though it outgrew the starting size of 4.
    out.clear();
    out.put_integer(7);
    EXPECT_EQ(to_hex(out.bytes()), "02 01 07");
    std::size_t mark = out.size();
    out.put_integer(1);
    out.wrap(tag::Sequence, mark);
    EXPECT_EQ(to_hex(out.bytes()), "30 03 02 01 01 02 01 07");
    Encoder moved = std::move(out);
    EXPECT_EQ(to_hex(moved.bytes()), "30 03 02 01 01 02 01 07");
}

// ---------------------------------------------------------------------------------------------
// Numbers

struct IntegerCase {
    std::int32_t value;
    std::string_view encoded;
};

TEST(Integer, EncodesMinimallyAndDecodesBack) {
    // Two's-complement minimal form: 128 needs a leading 00 because 80 alone would read as -128,
    // and -129 needs FF 7F.
    const IntegerCase cases[] = {
        {0, "02 01 00"},
        {-1, "02 01 FF"},
        {127, "02 01 7F"},
        {128, "02 02 00 80"},
        {-128, "02 01 80"},
        {-129, "02 02 FF 7F"},
        {256, "02 02 01 00"},
        {2147483647, "02 04 7F FF FF FF"},
        {-2147483647 - 1, "02 04 80 00 00 00"},
    };
    for (const auto& c : cases) {
        auto encoded = encode_value(Value::integer(c.value));
        ASSERT_TRUE(encoded);
        EXPECT_EQ(to_hex(*encoded), c.encoded) << c.value;
        // subspan(2) skips the two-octet header, which holds for every case here since each
        // content is short.
        EXPECT_EQ(decode_i32(Octets(*encoded).subspan(2)), c.value) << c.encoded;
    }
}

struct ContentCase {
    std::string_view content;
    std::string_view error;
};

TEST(Integer, RefusesBadContents) {
    // Empty content and five octets are outside i32's one-to-four octets; a leading 00 before 7F
    // or FF before 80 repeats the sign and so is not minimal.
    const ContentCase cases[] = {
        {"", "invalid INTEGER width"},       {"01 02 03 04 05", "invalid INTEGER width"},
        {"00 7F", "non-minimal INTEGER"},    {"FF 80", "non-minimal INTEGER"},
        {"00 00 01", "non-minimal INTEGER"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(decode_i32(hex(c.content))), c.error) << c.content;
    }
}

struct UnsignedCase {
    Value value;
    std::string_view encoded;
};

TEST(Unsigned, EncodesMinimallyAndDecodesBack) {
    // An unsigned value whose top bit is set gets a leading 00, so 4294967295 takes five octets
    // and the largest Counter64 nine; encode_unsigned_content(255) shows the same.
    const UnsignedCase cases[] = {
        {Value::counter32(0), "41 01 00"},
        {Value::counter32(127), "41 01 7F"},
        {Value::counter32(128), "41 02 00 80"},
        {Value::gauge32(65536), "42 03 01 00 00"},
        {Value::time_ticks(2147483648u), "43 05 00 80 00 00 00"},
        {Value::counter32(4294967295u), "41 05 00 FF FF FF FF"},
        {Value::counter64(0), "46 01 00"},
        {Value::counter64(4294967296u), "46 05 01 00 00 00 00"},
        {Value::counter64(18446744073709551615u), "46 09 00 FF FF FF FF FF FF FF FF"},
    };
    for (const auto& c : cases) {
        auto encoded = encode_value(c.value);
        ASSERT_TRUE(encoded);
        EXPECT_EQ(to_hex(*encoded), c.encoded) << c.value;
        auto tlv = Reader(*encoded).read_tlv();
        EXPECT_EQ(decode_value(*tlv), c.value) << c.encoded;
    }
    EXPECT_EQ(encode_unsigned_content(255), hex("00 FF"));
}

struct WidthCase {
    std::string_view content;
    std::size_t width;
    std::string_view error;
};

TEST(Unsigned, RefusesBadContentsForTheWidth) {
    // Content may be the width plus one leading zero octet; six octets for width 4 and ten for
    // width 8 are refused, while five octets for width 4 decode to 2^32 and overflow.
    const WidthCase cases[] = {
        {"", 4, "invalid unsigned integer width"},
        {"00 00 00 00 00 00", 4, "invalid unsigned integer width"},
        {"00 FF FF FF FF FF FF FF FF FF", 8, "invalid unsigned integer width"},
        {"80", 4, "unsigned SNMP value was encoded as negative"},
        {"FF FF FF FF", 4, "unsigned SNMP value was encoded as negative"},
        {"00 05", 4, "non-minimal unsigned integer"},
        {"01 00 00 00 00", 4, "unsigned integer overflow"},
        {"01 00 00 00 00 00 00 00 00", 8, "unsigned integer overflow"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(decode_u64(hex(c.content), c.width)), c.error) << c.content;
    }
    // The same five octets are accepted at width 8, where 2^32 fits.
    EXPECT_EQ(decode_u64(hex("01 00 00 00 00"), 8), 4294967296u);
}

// ---------------------------------------------------------------------------------------------
// Object identifiers

TEST(ObjectIdentifier, EncodesAndDecodesBack) {
    // The first two arcs share one subidentifier, 40*first+second: {1,3} gives 43 (2B), {2,999}
    // gives 1079 (88 37 in base 128), and the last case packs 80+4294967215 = 4294967295.
    const std::pair<Oid, std::string_view> cases[] = {
        {Oid{1, 3, 6, 1}, "06 03 2B 06 01"},
        {Oid{2, 999}, "06 02 88 37"},
        {Oid{0, 0}, "06 01 00"},
        {Oid{1, 39, 127, 128, 16383, 16384}, "06 09 4F 7F 81 00 FF 7F 81 80 00"},
        {Oid{1, 3, 4294967295u}, "06 06 2B 8F FF FF FF 7F"},
        {Oid{2, 4294967215u}, "06 05 8F FF FF FF 7F"},
    };
    for (const auto& [oid, encoded] : cases) {
        auto bytes = encode_oid(oid);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(to_hex(*bytes), encoded) << oid;
        EXPECT_EQ(decode_oid(Octets(*bytes).subspan(2)), oid) << encoded;
    }
}

TEST(ObjectIdentifier, RefusesBadContents) {
    // A leading 80 group adds no value and is non-minimal; a final octet with its high bit set
    // leaves the arc open.
    const ContentCase cases[] = {
        {"", "empty OBJECT IDENTIFIER"},
        {"80 01", "non-minimal OID arc"},
        {"2B 80 01", "non-minimal OID arc"},
        {"2B 86", "unterminated OID arc"},
        {"2B 90 80 80 80 00", "OID arc exceeds u32"},
        {"8F FF FF FF 80 00", "OID arc exceeds u32"},
        // 2^63 still fits in 64 bits; one more group does not.
        {"2B 81 80 80 80 80 80 80 80 80 00", "OID arc exceeds u32"},
        {"2B 81 80 80 80 80 80 80 80 80 80 00", "OID arc overflow"},
        // Splitting comes before the range test: the later fault is reported.
        {"2B 90 80 80 80 00 86", "unterminated OID arc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(decode_oid(hex(c.content))), c.error) << c.content;
    }
}

TEST(ObjectIdentifier, EncodingNeedsTwoArcs) {
    // Oid{} and Oid{1} are both refused, with the encoding prefix in the message.
    for (const Oid& oid : {Oid{}, Oid{1}}) {
        auto encoded = encode_oid(oid);
        ASSERT_FALSE(encoded);
        EXPECT_EQ(encoded.error().message(),
                  "BER encoding failed: OID must contain at least two arcs");
    }
    Bytes out = {0x2B};
    // encode_base128 appends to out: 0 becomes a single 00, and 2^63 needs ten seven-bit groups.
    encode_base128(0, out);
    encode_base128(std::uint64_t{1} << 63, out);
    EXPECT_EQ(to_hex(out), "2B 00 81 80 80 80 80 80 80 80 80 00");
}

// ---------------------------------------------------------------------------------------------
// Values and variable bindings

struct ValueCase {
    std::string_view encoded;
    Value value;
};

void PrintTo(const ValueCase& c, std::ostream* out) {
    *out << c.encoded;
}

class DecodeValue : public testing::TestWithParam<ValueCase> {};

TEST_P(DecodeValue, MapsByTagAndReencodesByteForByte) {
    const auto& c = GetParam();
    Bytes input = hex(c.encoded);
    auto tlv = Reader(input).read_tlv();
    ASSERT_TRUE(tlv);
    auto value = decode_value(*tlv);
    ASSERT_TRUE(value) << value.error().message();
    EXPECT_EQ(*value, c.value);
    // Re-encoding must reproduce the input exactly, so unrecognised forms keep their tag and
    // content octets.
    EXPECT_EQ(encode_value(*value), input);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, DecodeValue,
    testing::Values(
        ValueCase{"02 01 2A", Value::integer(42)}, ValueCase{"04 00", Value::octet_string("")},
        ValueCase{"04 02 68 69", Value::octet_string("hi")}, ValueCase{"05 00", Value::null()},
        ValueCase{"06 03 2B 06 01", Value::object_identifier(Oid{1, 3, 6, 1})},
        ValueCase{"40 04 7F 00 00 01", Value::ip_address({127, 0, 0, 1})},
        ValueCase{"41 01 01", Value::counter32(1)}, ValueCase{"42 01 02", Value::gauge32(2)},
        ValueCase{"43 01 03", Value::time_ticks(3)},
        ValueCase{"44 02 9F 78", Value::opaque({0x9F, 0x78})},
        ValueCase{"46 01 04", Value::counter64(4)}, ValueCase{"80 00", Value::no_such_object()},
        ValueCase{"81 00", Value::no_such_instance()}, ValueCase{"82 00", Value::end_of_mib_view()},
        ValueCase{"05 01 00", Value::unknown(0x05, {0x00})},
        ValueCase{"40 03 01 02 03", Value::unknown(0x40, {1, 2, 3})},
        ValueCase{"40 05 01 02 03 04 05", Value::unknown(0x40, {1, 2, 3, 4, 5})},
        ValueCase{"80 01 00", Value::unknown(0x80, {0x00})},
        ValueCase{"81 01 07", Value::unknown(0x81, {0x07})},
        ValueCase{"82 01 00", Value::unknown(0x82, {0x00})},
        ValueCase{"30 03 02 01 01", Value::unknown(0x30, {0x02, 0x01, 0x01})},
        ValueCase{"03 02 00 FF", Value::unknown(0x03, {0x00, 0xFF})},
        ValueCase{"45 00", Value::unknown(0x45, {})},
        ValueCase{"47 01 00", Value::unknown(0x47, {0x00})}));

struct ListCase {
    std::string_view list;
    std::string_view error;
};

TEST(Varbinds, RefusesMalformedListsWhole) {
    const ListCase cases[] = {
        {"31 00", "expected variable-binding list tag 0x30, received 0x31"},
        {"30 02 31 00", "expected variable binding tag 0x30, received 0x31"},
        {"30 06 30 04 04 00 05 00", "expected OID tag 0x06, received 0x04"},
        {"30 06 30 04 06 00 05 00", "empty OBJECT IDENTIFIER"},
        {"30 05 30 03 06 01 2B", "unexpected end of BER data"},
        {"30 09 30 07 06 01 2B 05 00 05 00", "trailing data in variable binding"},
        {"30 07 30 05 06 01 2B 02 00", "invalid INTEGER width"},
        {"30 0B 30 09 06 01 2B 41 04 FF FF FF FF", "unsigned SNMP value was encoded as negative"},
        {"30 0C 30 0A 06 01 2B 46 05 00 00 00 00 01", "non-minimal unsigned integer"},
        {"30 09 30 07 06 01 2B 06 02 2B 86", "unterminated OID arc"},
        // The first binding is sound; the second one spoils the whole list.
        {"30 0B 30 05 06 01 2B 05 00 30 02 06 00", "empty OBJECT IDENTIFIER"},
        {"30 08 30 05 06 01 2B 05 00 04", "missing BER length"},
        {"30 07 30 05 06 01 2B 04 05", "BER value exceeds containing buffer"},
    };
    // Each outer list header reads cleanly; only decode_varbinds is expected to refuse, with the
    // first fault it meets.
    for (const auto& c : cases) {
        Bytes input = hex(c.list);
        auto tlv = Reader(input).read_tlv();
        ASSERT_TRUE(tlv) << c.list << ": " << tlv.error().message();
        EXPECT_EQ(failure(decode_varbinds(*tlv)), c.error) << c.list;
    }
}

TEST(Varbinds, EveryKindRoundTrips) {
    // Includes a 300-octet string that needs a long-form length and a repeated name, so order and
    // duplicates must survive the round trip.
    const std::vector<VarBind> bindings = {
        {Oid{1, 3, 6, 1, 2, 1, 1, 3, 0}, Value::integer(-5)},
        {Oid{1, 3, 6, 1, 2, 1, 1, 1, 0}, Value::octet_string(std::string(300, 'x'))},
        {Oid{1, 3, 6, 1, 2, 1, 1, 2, 0}, Value::null()},
        {Oid{1, 3, 6, 1, 2, 1, 1, 2, 1}, Value::object_identifier(Oid{1, 3, 6, 1, 4, 1, 8072})},
        {Oid{1, 3, 6, 1, 2, 1, 4, 20, 1}, Value::ip_address({192, 168, 1, 254})},
        {Oid{1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1}, Value::counter32(4294967295u)},
        {Oid{1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 1}, Value::gauge32(1000000000)},
        {Oid{1, 3, 6, 1, 2, 1, 1, 3, 0}, Value::time_ticks(123456)},
        {Oid{1, 3, 6, 1, 4, 1, 1, 0}, Value::opaque({0x9F, 0x78, 0x04, 0x3F, 0x80, 0, 0})},
        {Oid{1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6, 1}, Value::counter64(18446744073709551615u)},
        {Oid{1, 3, 6, 1, 9}, Value::no_such_object()},
        {Oid{1, 3, 6, 1, 9, 0}, Value::no_such_instance()},
        {Oid{2, 999, 4294967295u}, Value::end_of_mib_view()},
        {Oid{0, 39}, Value::unknown(0x47, {0xDE, 0xAD})},
    };
    auto encoded = encode_varbinds(bindings);
    ASSERT_TRUE(encoded);
    auto list = Reader(*encoded).read_tlv();
    ASSERT_TRUE(list);
    EXPECT_EQ(decode_varbinds(*list), bindings);
}

TEST(Varbinds, EmptyListAndEncodingFailures) {
    // An empty list encodes and decodes as a bare SEQUENCE header.
    EXPECT_EQ(encode_varbinds({}), hex("30 00"));
    Bytes empty = hex("30 00");
    EXPECT_EQ(decode_varbinds(*Reader(empty).read_tlv())->size(), 0u);

    // The second binding's one-arc name fails even after the first has been encoded.
    const std::vector<VarBind> bad_name = {{Oid{1, 3}, Value::null()}, {Oid{1}, Value::null()}};
    const std::vector<VarBind> bad_value = {{Oid{1, 3}, Value::object_identifier(Oid{})}};
    for (const auto& bindings : {bad_name, bad_value}) {
        auto encoded = encode_varbinds(bindings);
        ASSERT_FALSE(encoded);
        EXPECT_EQ(encoded.error().kind(), Error::Kind::BerEncode);
        EXPECT_EQ(encoded.error().detail(), "OID must contain at least two arcs");
    }
    // A failed put leaves what was written before it untouched.
    Encoder out;
    out.put_integer(1);
    EXPECT_FALSE(out.put_varbinds(bad_name));
    // Only the integer written before the failed put remains.
    EXPECT_EQ(to_hex(out.bytes()), "02 01 01");
}

TEST(Errors, CarryTheDecodingKindPrefix) {
    Bytes input;
    auto tlv = Reader(input).read_tlv();
    // message() is the kind's prefix followed by the detail.
    EXPECT_EQ(tlv.error().message(), std::string(kDecode) + "unexpected end of BER data");
}

} // namespace
} // namespace quarvel::snmp::ber
