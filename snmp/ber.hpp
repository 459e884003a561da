#pragma once

// The strict BER subset SNMP needs: single-octet tags, definite minimal lengths, minimal
// integers and subidentifiers. The decoder refuses every non-minimal form, so each value has
// exactly one accepted encoding, and it borrows from the input instead of copying it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "snmp/error.hpp"
#include "snmp/oid.hpp"
#include "snmp/value.hpp"

namespace quarvel::snmp::ber {

using Octets = std::span<const std::uint8_t>;

// Tag octets of the universal and SNMP application types the codec knows.
namespace tag {
inline constexpr std::uint8_t Integer = 0x02;
inline constexpr std::uint8_t OctetString = 0x04;
inline constexpr std::uint8_t Null = 0x05;
inline constexpr std::uint8_t ObjectIdentifier = 0x06;
inline constexpr std::uint8_t Sequence = 0x30;
inline constexpr std::uint8_t IpAddress = 0x40;
inline constexpr std::uint8_t Counter32 = 0x41;
inline constexpr std::uint8_t Gauge32 = 0x42;
inline constexpr std::uint8_t TimeTicks = 0x43;
inline constexpr std::uint8_t Opaque = 0x44;
inline constexpr std::uint8_t Counter64 = 0x46;
inline constexpr std::uint8_t NoSuchObject = 0x80;
inline constexpr std::uint8_t NoSuchInstance = 0x81;
inline constexpr std::uint8_t EndOfMibView = 0x82;
} // namespace tag

// A BerDecode error with a fixed text, ready to return from a Result function.
std::unexpected<Error> decode_failure(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Decoding

// One decoded element. `content` borrows from the decoded buffer; `start` and `end` are the
// absolute offsets of the content inside the outermost message.
struct Tlv {
    Octets content;
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint8_t tag = 0;
};

// A read cursor over borrowed octets. `base` is the absolute offset of the first octet of `data`
// inside the outermost message, so nested elements keep absolute positions.
class Reader {
public:
    explicit Reader(Octets data, std::size_t base = 0) : data_(data), base_(base) {}
    // A reader over the content of `tlv`, positioned at its start.
    static Reader over(const Tlv& tlv) { return Reader(tlv.content, tlv.start); }

    // The next element; the position moves past it only on success.
    Result<Tlv> read_tlv();
    // The next element, which must carry `expected` (the tag-mismatch error names `what`).
    Result<Tlv> read_expected(std::uint8_t expected, std::string_view what);
    // The next element as an INTEGER (tag 0x02) of 1 to 4 octets, named `what` in errors.
    Result<std::int32_t> read_i32(std::string_view what);

    bool at_end() const { return position_ == data_.size(); }
    Octets data() const { return data_; }
    std::size_t position() const { return position_; }
    std::size_t base() const { return base_; }

private:
    enum class Fault : std::uint8_t;
    Fault next(Tlv& tlv);
    [[gnu::cold]] static std::unexpected<Error> failure(Fault fault);

    Octets data_;
    std::size_t position_ = 0;
    std::size_t base_ = 0;
};

// `tlv` if its tag is `expected`; otherwise "expected {what} tag 0x.., received 0x..".
Result<Tlv> expect_tag(const Tlv& tlv, std::uint8_t expected, std::string_view what);

// A minimal two's-complement INTEGER of 1 to 4 octets.
Result<std::int32_t> decode_i32(Octets content);
// A minimal unsigned number of at most `width` value octets (4 or 8), plus one leading 00 when
// the top bit of the first value octet is set.
Result<std::uint64_t> decode_u64(Octets content, std::size_t width);
// An OBJECT IDENTIFIER content; the result has at least two arcs.
Result<Oid> decode_oid(Octets content);
// The Value of one element, mapped by tag; unclassified elements become Value::Unknown.
Result<Value> decode_value(const Tlv& tlv);
// A variable-binding list (SEQUENCE of SEQUENCE {OID, value}); no partial list on failure.
Result<std::vector<VarBind>> decode_varbinds(const Tlv& list);

// ---------------------------------------------------------------------------------------------
// Encoding

// Builds BER back to front in a reusable buffer: an element's content is written before its
// header, so every length is known when it is written and wrapping copies nothing. Write the
// parts of a constructed element in reverse order, then wrap() it:
//
//     std::size_t mark = out.size();
//     out.put_integer(second);
//     out.put_integer(first);
//     out.wrap(tag::Sequence, mark);
//
// The buffer keeps its capacity across clear(), so a reused Encoder stops allocating.
class Encoder {
public:
    Encoder() = default;
    explicit Encoder(std::size_t capacity) { reserve(capacity); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    Encoder(Encoder&& other) noexcept
        : buffer_(std::move(other.buffer_)), capacity_(std::exchange(other.capacity_, 0)),
          start_(std::exchange(other.start_, 0)) {}
    Encoder& operator=(Encoder&& other) noexcept {
        buffer_ = std::move(other.buffer_);
        capacity_ = std::exchange(other.capacity_, 0);
        start_ = std::exchange(other.start_, 0);
        return *this;
    }

    void clear() { start_ = capacity_; }
    void reserve(std::size_t capacity);
    std::size_t size() const { return capacity_ - start_; }
    // The octets written so far, in wire order.
    Octets bytes() const { return {buffer_.get() + start_, size()}; }
    Bytes to_bytes() const { return Bytes(bytes().begin(), bytes().end()); }
    // Drops everything written after size() was `size`.
    void truncate(std::size_t size) { start_ = capacity_ - size; }
    // The octets written since size() was `mark`, in wire order, to be changed in place (encrypted,
    // or a field written as zeros filled in). Valid until the next write.
    std::span<std::uint8_t> written_since(std::size_t mark) {
        return {buffer_.get() + start_, size() - mark};
    }
    // Makes room for `n` more octets after those written since `mark`, moving those toward the
    // front, and returns them with the `n` new octets (unset) at their end.
    std::span<std::uint8_t> extend(std::size_t mark, std::size_t n);

    void put_octets(Octets octets);
    // Tag and length octets of an element whose content is already written.
    void put_header(std::uint8_t tag, std::size_t length) {
        if (length >= 0x80) {
            put_long_header(tag, length);
            return;
        }
        std::uint8_t* p = front(2);
        p[0] = tag;
        p[1] = static_cast<std::uint8_t>(length);
    }
    // Wraps everything written since size() was `mark` into one element.
    void wrap(std::uint8_t tag, std::size_t mark) { put_header(tag, size() - mark); }

    void put_tlv(std::uint8_t tag, Octets content);
    void put_integer(std::int32_t value);
    void put_unsigned(std::uint8_t tag, std::uint64_t value);
    void put_base128(std::uint64_t value);
    Result<void> put_oid(const Oid& oid);
    Result<void> put_value(const Value& value);
    Result<void> put_varbinds(std::span<const VarBind> bindings);

private:
    // Room for `n` more octets in front of the current data; returns their first position.
    std::uint8_t* front(std::size_t n) {
        if (n > start_) {
            grow(n);
        }
        start_ -= n;
        return buffer_.get() + start_;
    }
    void grow(std::size_t n);
    void put_long_header(std::uint8_t tag, std::size_t length);

    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t start_ = 0; // the data lives in [start_, capacity_)
};

// The free encoders below return owned octets; the Encoder avoids their allocations.

// Tag, minimal length octets, content.
Bytes encode_tlv(std::uint8_t tag, Octets content);
// The minimal content octets of an unsigned number (a leading 00 when the top bit is set).
Bytes encode_unsigned_content(std::uint64_t value);
// Appends one OID subidentifier in base 128 to `out`.
void encode_base128(std::uint64_t value, Bytes& out);
// The OBJECT IDENTIFIER element; fails for fewer than two arcs.
Result<Bytes> encode_oid(const Oid& oid);
Result<Bytes> encode_value(const Value& value);
Result<Bytes> encode_varbinds(std::span<const VarBind> bindings);

} // namespace quarvel::snmp::ber
