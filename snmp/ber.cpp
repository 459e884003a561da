/*
 * Implements the strict BER codec declared in ber.hpp. Decoding runs through Reader::next, which
 * checks one header and moves the cursor. read_tlv and read_expected turn its fault code into an
 * error, and the decode_* functions interpret the contents, with decode_varbinds walking a list
 * one binding at a time. Encoding prepends into the Encoder's buffer from its back: each put_*
 * writes the content before the header, wrap() adds a header over everything written since a mark,
 * and grow() keeps the existing octets at the end of a larger buffer. The free encode_* functions
 * run an Encoder and copy its octets out.
 */
#include "snmp/ber.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "support/expected.hpp"

namespace quarvel::snmp::ber {
namespace {

// Octets of the minimal unsigned content of `value`: big-endian without leading zero octets, plus
// one 00 when the top bit would be set. The same count is the minimal two's-complement width of
// a signed number given as its magnitude bits (the value, or its complement when negative).
std::size_t minimal_width(std::uint64_t value) {
    // Example: 0x7F has bit width 7 and takes 1 octet; 0x80 has width 8 and takes 2 (00 80);
    // UINT64_MAX takes 9.
    return std::bit_width(value) / 8 + 1;
}

std::size_t integer_width(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    // Negatives use the complement, so their sign bits count like leading zeros. -128 becomes
    // 0x7F, 1 octet (80); -129 becomes 0x80, 2 octets (FF 7F).
    return minimal_width(value < 0 ? ~bits : bits);
}

// Octets of one subidentifier: groups of seven bits, 0 taking one octet.
std::size_t base128_width(std::uint64_t value) {
    // Example: 127 takes 1 octet and 128 takes 2.
    return value == 0 ? 1 : (std::bit_width(value) + 6) / 7;
}

// The low `n` octets of `value`, most significant first.
void write_big_endian(std::uint8_t* out, std::uint64_t value, std::size_t n) {
    // Fills from the last octet backwards. When n is 9, eight shifts have emptied value by the
    // time out[0] is written, so out[0] becomes the leading 00.
    for (std::size_t i = n; i-- > 0; value >>= 8) {
        out[i] = static_cast<std::uint8_t>(value);
    }
}

// Most significant group first, the top bit set on every octet but the last.
void write_base128(std::uint8_t* out, std::uint64_t value, std::size_t n) {
    // Example: 300 with n 2 writes 2C last, then 82 in front of it.
    out[n - 1] = static_cast<std::uint8_t>(value & 0x7F);
    for (std::size_t i = n - 1; i-- > 0;) {
        value >>= 7;
        out[i] = static_cast<std::uint8_t>(0x80 | (value & 0x7F));
    }
}

// The Value made by `make` from a successful decoding (libstdc++ 12 has no expected::transform).
template <typename T, typename Make>
Result<Value> to_value(Result<T> decoded, Make make) {
    // A decoding error passes through unchanged; make only ever sees a success.
    QUARVEL_TRY_ASSIGN(T value, std::move(decoded));
    return make(std::move(value));
}

template <typename Put>
Result<Bytes> encoded(Put&& put) {
    Encoder out;
    // On an encoding failure the error is returned and nothing is copied out.
    QUARVEL_TRY(put(out));
    return out.to_bytes();
}

} // namespace

[[gnu::cold]] std::unexpected<Error> decode_failure(std::string_view text) {
    return std::unexpected(Error::ber_decode(std::string(text)));
}

// ---------------------------------------------------------------------------------------------
// Decoding

// The header faults of read_tlv() in the order they are tested, each with its fixed text.
enum class Reader::Fault : std::uint8_t {
    None,
    End,
    MissingLength,
    Indefinite,
    InvalidLength,
    NonMinimal,
    Exceeds,
};

std::unexpected<Error> Reader::failure(Fault fault) {
    switch (fault) {
    case Fault::End:
        return decode_failure("unexpected end of BER data");
    case Fault::MissingLength:
        return decode_failure("missing BER length");
    case Fault::Indefinite:
        return decode_failure("indefinite BER lengths are not supported");
    case Fault::InvalidLength:
        return decode_failure("invalid BER length");
    case Fault::NonMinimal:
        return decode_failure("non-minimal BER length");
    // Exceeds lands here. None never arrives, because both callers test for it first.
    default:
        return decode_failure("BER value exceeds containing buffer");
    }
}

namespace {

[[gnu::cold]] std::unexpected<Error> tag_mismatch(std::uint8_t expected, std::uint8_t actual,
                                                  std::string_view what) {
    return std::unexpected(Error::ber_decode(
        fmt::format("expected {} tag 0x{:02x}, received 0x{:02x}", what, expected, actual)));
}

} // namespace

// Fills `tlv` without building a Result, so the callers construct theirs exactly once.
Reader::Fault Reader::next(Tlv& tlv) {
    const std::size_t size = data_.size();
    // Works on a local position, so a fault leaves position_ where it was.
    std::size_t pos = position_;
    if (pos == size) {
        return Fault::End;
    }
    const std::uint8_t tag = data_[pos++];
    if (pos == size) {
        return Fault::MissingLength;
    }
    const std::uint8_t first = data_[pos++];
    std::uint64_t length = first;
    if (first & 0x80) {
        // 0x80 is the indefinite form. Any other first octet with the top bit set gives the count
        // of length octets in its low seven bits.
        if (first == 0x80) {
            return Fault::Indefinite;
        }
        const std::size_t n = first & 0x7F;
        // More than eight length octets cannot fit in 64 bits, and fewer remaining octets than
        // announced is also invalid.
        if (n > 8 || size - pos < n) {
            return Fault::InvalidLength;
        }
        // A leading zero length octet means a shorter form existed.
        if (data_[pos] == 0x00) {
            return Fault::NonMinimal;
        }
        length = 0;
        for (std::size_t i = 0; i < n; ++i) {
            length = (length << 8) | data_[pos++];
        }
        // The long form for a length under 128 is non-minimal: 81 05 is rejected, while 81 80
        // gives 128.
        if (length < 128) {
            return Fault::NonMinimal;
        }
    }
    // The first test keeps the subspan inside data_. The second keeps the absolute end offset
    // base_ + pos + length from wrapping around size_t.
    if (length > size - pos || base_ > std::numeric_limits<std::size_t>::max() - pos - length) {
        return Fault::Exceeds;
    }
    tlv = Tlv{data_.subspan(pos, length), base_ + pos, base_ + pos + length, tag};
    // The cursor moves only here, after every check has passed.
    position_ = pos + length;
    return Fault::None;
}

Result<Tlv> Reader::read_tlv() {
    Tlv tlv;
    if (Fault fault = next(tlv); fault != Fault::None) {
        return failure(fault);
    }
    return tlv;
}

Result<Tlv> Reader::read_expected(std::uint8_t expected, std::string_view what) {
    Tlv tlv;
    if (Fault fault = next(tlv); fault != Fault::None) {
        return failure(fault);
    }
    // When the tag does not match, the element has already been consumed.
    if (tlv.tag != expected) {
        return tag_mismatch(expected, tlv.tag, what);
    }
    return tlv;
}

Result<std::int32_t> Reader::read_i32(std::string_view what) {
    QUARVEL_TRY_ASSIGN(auto tlv, read_expected(tag::Integer, what));
    return decode_i32(tlv.content);
}

Result<Tlv> expect_tag(const Tlv& tlv, std::uint8_t expected, std::string_view what) {
    if (tlv.tag != expected) {
        return tag_mismatch(expected, tlv.tag, what);
    }
    return tlv;
}

Result<std::int32_t> decode_i32(Octets content) {
    if (content.empty() || content.size() > 4) {
        return decode_failure("invalid INTEGER width");
    }
    // A leading 00 before a clear top bit, or FF before a set top bit, is redundant sign
    // extension.
    if (content.size() >= 2) {
        bool next_top = (content[1] & 0x80) != 0;
        if ((content[0] == 0x00 && !next_top) || (content[0] == 0xFF && next_top)) {
            return decode_failure("non-minimal INTEGER");
        }
    }
    // Prefilling with ones sign-extends negatives: FF 7F becomes 0xFFFFFF7F, which is -129. With
    // four octets, the shifts push the prefill out entirely.
    std::uint32_t value = (content[0] & 0x80) ? 0xFFFFFFFFu : 0u;
    for (std::uint8_t octet : content) {
        value = (value << 8) | octet;
    }
    return static_cast<std::int32_t>(value);
}

Result<std::uint64_t> decode_u64(Octets content, std::size_t width) {
    // Widths above 8 are capped, since a uint64_t holds only eight value octets.
    width = std::min<std::size_t>(width, 8);
    if (content.empty() || content.size() > width + 1) {
        return decode_failure("invalid unsigned integer width");
    }
    if (content[0] & 0x80) {
        return decode_failure("unsigned SNMP value was encoded as negative");
    }
    if (content.size() >= 2 && content[0] == 0x00 && !(content[1] & 0x80)) {
        return decode_failure("non-minimal unsigned integer");
    }
    // The one extra octet allowed must be the sign pad. With width 4, 00 FF FF FF FF gives
    // 0xFFFFFFFF, but 01 00 00 00 00 overflows.
    if (content.size() == width + 1) {
        if (content[0] != 0x00) {
            return decode_failure("unsigned integer overflow");
        }
        content = content.subspan(1);
    }
    std::uint64_t value = 0;
    for (std::uint8_t octet : content) {
        value = (value << 8) | octet;
    }
    return value;
}

Result<Oid> decode_oid(Octets content) {
    constexpr std::uint64_t kArcMax = std::numeric_limits<Oid::Arc>::max();
    if (content.empty()) {
        return decode_failure("empty OBJECT IDENTIFIER");
    }
    // Every octet with a clear top bit ends one subidentifier; the first one yields two arcs.
    const auto subidentifiers = static_cast<std::size_t>(
        std::ranges::count_if(content, [](std::uint8_t b) { return b < 0x80; }));
    Oid oid;
    oid.reserve(subidentifiers + 1);
    // Oversized arcs are only recorded and decoding goes on, so structural faults found later are
    // reported ahead of the size error.
    bool too_large = false;
    auto add = [&](std::uint64_t arc) {
        too_large = too_large || arc > kArcMax;
        oid.push_back(static_cast<Oid::Arc>(arc));
    };
    std::uint64_t value = 0;
    bool at_start = true;
    for (const std::uint8_t octet : content) {
        // at_start marks the first octet of a subidentifier; 0x80 in that place is a leading zero
        // group.
        if (at_start && octet == 0x80) {
            return decode_failure("non-minimal OID arc");
        }
        // Checked before the shift, because a value of 2^57 or more would lose high bits when
        // shifted left by 7.
        if (value >= (std::uint64_t{1} << 57)) {
            return decode_failure("OID arc overflow");
        }
        value = (value << 7) | (octet & 0x7F);
        at_start = (octet & 0x80) == 0;
        if (!at_start) {
            continue;
        }
        if (oid.empty()) {
            // The first subidentifier holds 40 × first arc + second arc, and only arc 2 may leave
            // a remainder of 40 or more. For example, 2B (43) gives 1.3, and 88 37 (1079) gives
            // 2.999.
            const std::uint64_t first = value < 40 ? 0 : value < 80 ? 1 : 2;
            // The first arc is at most 2, so it bypasses the size check in add.
            oid.push_back(static_cast<Oid::Arc>(first));
            value -= 40 * first;
        }
        add(value);
        value = 0;
    }
    // A final octet with its top bit set leaves the last subidentifier open.
    if (!at_start) {
        return decode_failure("unterminated OID arc");
    }
    if (too_large) {
        return decode_failure("OID arc exceeds u32");
    }
    return oid;
}

Result<Value> decode_value(const Tlv& tlv) {
    const Octets content = tlv.content;
    // Unknown keeps the tag and a copy of the content, so put_value can write the element back
    // with the same tag.
    auto unknown = [&] {
        return Value::unknown(tlv.tag, Bytes(content.begin(), content.end()));
    };
    // A NULL or exception tag that carries content becomes Unknown rather than an error.
    auto empty_or_unknown = [&](Value value) {
        return content.empty() ? value : unknown();
    };
    // Width 4 guarantees that the decoded number fits the 32-bit kind.
    auto unsigned32 = [&]<typename Kind>(Kind) {
        return to_value(decode_u64(content, 4),
                        [](std::uint64_t v) { return Kind{static_cast<std::uint32_t>(v)}; });
    };
    switch (tlv.tag) {
    case tag::Integer:
        // Malformed INTEGER content is an error, unlike the kinds that fall back to Unknown.
        return to_value(decode_i32(content), Value::integer);
    case tag::OctetString:
        return Value::octet_string(Bytes(content.begin(), content.end()));
    case tag::Null:
        return empty_or_unknown(Value::null());
    case tag::ObjectIdentifier:
        return to_value(decode_oid(content), Value::object_identifier);
    case tag::IpAddress: {
        // An address of any length other than four octets becomes Unknown.
        if (content.size() != 4) {
            return unknown();
        }
        std::array<std::uint8_t, 4> octets;
        std::ranges::copy(content, octets.begin());
        return Value::ip_address(octets);
    }
    case tag::Counter32:
        return unsigned32(value::Counter32{});
    case tag::Gauge32:
        return unsigned32(value::Gauge32{});
    case tag::TimeTicks:
        return unsigned32(value::TimeTicks{});
    case tag::Opaque:
        return Value::opaque(Bytes(content.begin(), content.end()));
    case tag::Counter64:
        return to_value(decode_u64(content, 8), Value::counter64);
    case tag::NoSuchObject:
        return empty_or_unknown(Value::no_such_object());
    case tag::NoSuchInstance:
        return empty_or_unknown(Value::no_such_instance());
    case tag::EndOfMibView:
        return empty_or_unknown(Value::end_of_mib_view());
    default:
        return unknown();
    }
}

namespace {

// How many bindings to make room for: the elements directly inside `list`, counted up to a
// limit so that a datagram of many tiny elements cannot make the decoder reserve much more memory
// than real bindings need; 0 when they do not all parse. The real decoding reports any fault.
std::size_t expected_bindings(const Tlv& list) {
    // For example, a list of 1000 empty elements reserves only 64 slots.
    constexpr std::size_t kLimit = 64;
    Reader reader = Reader::over(list);
    std::size_t count = 0;
    while (!reader.at_end() && count < kLimit) {
        // A read failure here only drops the reservation; decode_varbind reports the fault itself.
        if (!reader.read_tlv()) {
            return 0;
        }
        ++count;
    }
    return count;
}

Result<VarBind> decode_varbind(Reader& list) {
    QUARVEL_TRY_ASSIGN(auto binding, list.read_expected(tag::Sequence, "variable binding"));
    Reader reader = Reader::over(binding);
    QUARVEL_TRY_ASSIGN(auto name_tlv, reader.read_expected(tag::ObjectIdentifier, "OID"));
    QUARVEL_TRY_ASSIGN(auto name, decode_oid(name_tlv.content));
    QUARVEL_TRY_ASSIGN(auto value_tlv, reader.read_tlv());
    QUARVEL_TRY_ASSIGN(auto value, decode_value(value_tlv));
    // A binding must hold exactly a name and a value.
    if (!reader.at_end()) {
        return decode_failure("trailing data in variable binding");
    }
    return VarBind{std::move(name), std::move(value)};
}

} // namespace

Result<std::vector<VarBind>> decode_varbinds(const Tlv& list) {
    QUARVEL_TRY(expect_tag(list, tag::Sequence, "variable-binding list"));
    std::vector<VarBind> bindings;
    // This is only a capacity hint. On failure, the partly filled vector is discarded together
    // with the error.
    bindings.reserve(expected_bindings(list));
    Reader reader = Reader::over(list);
    while (!reader.at_end()) {
        QUARVEL_TRY_ASSIGN(auto binding, decode_varbind(reader));
        bindings.push_back(std::move(binding));
    }
    return bindings;
}

// ---------------------------------------------------------------------------------------------
// Encoding

void Encoder::reserve(std::size_t capacity) {
    // Asks grow for enough octets beyond the current data that the total reaches `capacity`.
    if (capacity > capacity_) {
        grow(capacity - size());
    }
}

void Encoder::grow(std::size_t n) {
    const std::size_t used = size();
    // The buffer at least doubles and is never below 256 octets, so the first front(3) on an empty
    // encoder allocates 256.
    const std::size_t capacity = std::max({capacity_ * 2, used + n, std::size_t{256}});
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (used != 0) {
        // The data sits at the back of the buffer, so it is copied to the back of the new one and
        // the free room opens at the front.
        std::memcpy(buffer.get() + capacity - used, buffer_.get() + start_, used);
    }
    buffer_ = std::move(buffer);
    capacity_ = capacity;
    start_ = capacity - used;
}

void Encoder::put_octets(Octets octets) {
    // memcpy requires valid pointers even for zero length, and an empty span may hold a null
    // pointer.
    if (!octets.empty()) {
        std::memcpy(front(octets.size()), octets.data(), octets.size());
    }
}

std::span<std::uint8_t> Encoder::extend(std::size_t mark, std::size_t n) {
    const std::size_t length = size() - mark;
    // front may reallocate, so p is taken afterwards; the old data then starts at p + n.
    std::uint8_t* p = front(n);
    // Shifting the marked octets forward by n leaves the n new octets after them.
    std::memmove(p, p + n, length);
    return {p, length + n};
}

void Encoder::put_long_header(std::uint8_t tag, std::size_t length) {
    // Only called for lengths of 128 or more, so n is at least 1. For example, tag 30 with length
    // 300 gives 30 82 01 2C.
    const std::size_t n = (std::bit_width(length) + 7) / 8;
    std::uint8_t* p = front(2 + n);
    p[0] = tag;
    p[1] = static_cast<std::uint8_t>(0x80 | n);
    write_big_endian(p + 2, length, n);
}

void Encoder::put_tlv(std::uint8_t tag, Octets content) {
    // The content goes in first because the buffer fills from back to front.
    put_octets(content);
    put_header(tag, content.size());
}

void Encoder::put_integer(std::int32_t value) {
    const std::size_t n = integer_width(value);
    std::uint8_t* p = front(2 + n);
    p[0] = tag::Integer;
    p[1] = static_cast<std::uint8_t>(n);
    // Widening through int64_t keeps the sign bits, so the low n octets are the two's-complement
    // form; -129 gives 02 02 FF 7F.
    write_big_endian(p + 2, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)), n);
}

void Encoder::put_unsigned(std::uint8_t tag, std::uint64_t value) {
    // n reaches 9 when the top bit is set; a Counter64 of all ones is 46 09 00 followed by eight
    // FF.
    const std::size_t n = minimal_width(value);
    std::uint8_t* p = front(2 + n);
    p[0] = tag;
    p[1] = static_cast<std::uint8_t>(n);
    write_big_endian(p + 2, value, n);
}

void Encoder::put_base128(std::uint64_t value) {
    const std::size_t n = base128_width(value);
    write_base128(front(n), value, n);
}

Result<void> Encoder::put_oid(const Oid& oid) {
    if (oid.size() < 2) {
        return std::unexpected(Error::ber_encode("OID must contain at least two arcs"));
    }
    const std::size_t mark = size();
    // Arcs from the last down to the third are written first. i stops at 2, so a two-arc OID
    // writes only the merged pair.
    for (std::size_t i = oid.size() - 1; i >= 2; --i) {
        put_base128(oid[i]);
    }
    // Example: 1.3.6 writes 06, then 2B (40 × 1 + 3), then the header, giving 06 02 2B 06.
    put_base128(std::uint64_t{40} * oid[0] + oid[1]);
    wrap(tag::ObjectIdentifier, mark);
    return {};
}

Result<void> Encoder::put_value(const Value& value) {
    // The tag of each kind but Unknown, in ValueKind order.
    static constexpr std::array<std::uint8_t, 13> kTags = {
        tag::Integer,     tag::OctetString, tag::Null,         tag::ObjectIdentifier,
        tag::IpAddress,   tag::Counter32,   tag::Gauge32,      tag::TimeTicks,
        tag::Opaque,      tag::Counter64,   tag::NoSuchObject, tag::NoSuchInstance,
        tag::EndOfMibView};
    const std::uint8_t kind_tag =
        kTags[std::min<std::size_t>(static_cast<std::size_t>(value.kind()), kTags.size() - 1)];
    return value.visit([&]<typename Kind>(const Kind& v) -> Result<void> {
        if constexpr (std::is_same_v<Kind, Oid>) {
            return put_oid(v);
        } else if constexpr (std::is_same_v<Kind, value::Unknown>) {
            put_tlv(v.tag, v.content);
        } else if constexpr (std::is_same_v<Kind, value::Integer>) {
            // Integer must be tested before the generic value branch, which would otherwise write
            // it as unsigned.
            put_integer(v.value);
        } else if constexpr (requires { v.octets; }) { // octet strings, Opaque, IpAddress
            put_tlv(kind_tag, v.octets);
        } else if constexpr (requires { v.value; }) { // the unsigned kinds
            put_unsigned(kind_tag, v.value);
        } else { // NULL and the exceptions
            // Only a zero-length header is written, e.g. 05 00 for NULL.
            put_header(kind_tag, 0);
        }
        return {};
    });
}

Result<void> Encoder::put_varbinds(std::span<const VarBind> bindings) {
    const std::size_t list_mark = size();
    // Back to front; the only failure (a short OID) has the same text wherever it occurs.
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
        // Each binding writes its value and then its name, in reverse order, and is wrapped as its
        // own SEQUENCE.
        const std::size_t mark = size();
        auto done = put_value(it->value);
        if (done) {
            done = put_oid(it->name);
        }
        if (!done) {
            // Dropping everything written since list_mark leaves the encoder as it was before the
            // call, so no partial list remains.
            truncate(list_mark);
            return done;
        }
        wrap(tag::Sequence, mark);
    }
    // The outer SEQUENCE covers all bindings; an empty span gives 30 00.
    wrap(tag::Sequence, list_mark);
    return {};
}

Bytes encode_tlv(std::uint8_t tag, Octets content) {
    // The 10 spare octets hold the largest header: the tag, the length count, and up to eight
    // length octets.
    Encoder out(content.size() + 10);
    out.put_tlv(tag, content);
    return out.to_bytes();
}

Bytes encode_unsigned_content(std::uint64_t value) {
    // Gives the same octets as put_unsigned's content, without the tag or length.
    Bytes out(minimal_width(value));
    write_big_endian(out.data(), value, out.size());
    return out;
}

void encode_base128(std::uint64_t value, Bytes& out) {
    const std::size_t n = base128_width(value);
    // Unlike the Encoder, this appends at the back of a growing vector.
    out.resize(out.size() + n);
    write_base128(out.data() + out.size() - n, value, n);
}

Result<Bytes> encode_oid(const Oid& oid) {
    // Each of these wrappers copies its result out of a temporary Encoder.
    return encoded([&](Encoder& out) { return out.put_oid(oid); });
}

Result<Bytes> encode_value(const Value& value) {
    return encoded([&](Encoder& out) { return out.put_value(value); });
}

Result<Bytes> encode_varbinds(std::span<const VarBind> bindings) {
    return encoded([&](Encoder& out) { return out.put_varbinds(bindings); });
}

} // namespace quarvel::snmp::ber
