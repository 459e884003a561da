/*
 * Models an SNMP value as a std::variant with one small struct per kind, and Oid as the object
 * identifier alternative. Value wraps the variant, so a value's kind is just the alternative's
 * index, and both ValueKind and kind_name's table depend on that order. Factory functions build
 * each kind, and is, get_if, data and visit read it back without any separate tag. VarBind pairs a
 * name with a Value and compares member by member.
 */
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <variant>
#include <vector>

#include "snmp/oid.hpp"

namespace quarvel::snmp {

using Bytes = std::vector<std::uint8_t>;

// The value kinds in their fixed order; the index of each kind in Value::Variant.
enum class ValueKind : std::uint8_t {
    // kind() casts the variant index to this enum, so any reordering here must be matched in
    // Value::Variant and in the kind-name table.
    Integer,
    OctetString,
    Null,
    ObjectIdentifier,
    IpAddress,
    Counter32,
    Gauge32,
    TimeTicks,
    Opaque,
    Counter64,
    NoSuchObject,
    NoSuchInstance,
    EndOfMibView,
    Unknown,
};

namespace value {
struct Integer {
    std::int32_t value = 0;
    friend bool operator==(const Integer&, const Integer&) = default;
};
struct OctetString {
    Bytes octets;
    friend bool operator==(const OctetString&, const OctetString&) = default;
};
struct Null {
    friend bool operator==(const Null&, const Null&) = default;
};
struct IpAddress {
    // octets[0] is printed first, as a in a.b.c.d.
    std::array<std::uint8_t, 4> octets{};
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};
struct Counter32 {
    std::uint32_t value = 0;
    friend bool operator==(const Counter32&, const Counter32&) = default;
};
// Also carries Unsigned32.
struct Gauge32 {
    std::uint32_t value = 0;
    friend bool operator==(const Gauge32&, const Gauge32&) = default;
};
// Hundredths of a second.
struct TimeTicks {
    std::uint32_t value = 0;
    friend bool operator==(const TimeTicks&, const TimeTicks&) = default;
};
struct Opaque {
    Bytes octets;
    friend bool operator==(const Opaque&, const Opaque&) = default;
};
struct Counter64 {
    std::uint64_t value = 0;
    friend bool operator==(const Counter64&, const Counter64&) = default;
};
struct NoSuchObject {
    friend bool operator==(const NoSuchObject&, const NoSuchObject&) = default;
};
struct NoSuchInstance {
    friend bool operator==(const NoSuchInstance&, const NoSuchInstance&) = default;
};
struct EndOfMibView {
    friend bool operator==(const EndOfMibView&, const EndOfMibView&) = default;
};
// A received value the decoder does not classify, kept as tag and raw content and encoded back
// unchanged.
struct Unknown {
    std::uint8_t tag = 0;
    Bytes content;
    friend bool operator==(const Unknown&, const Unknown&) = default;
};
} // namespace value

// An SNMP value. Copies are deep.
class Value {
public:
    using Variant = std::variant<value::Integer, value::OctetString, value::Null, Oid,
                                 value::IpAddress, value::Counter32, value::Gauge32,
                                 value::TimeTicks, value::Opaque, value::Counter64,
                                 value::NoSuchObject, value::NoSuchInstance, value::EndOfMibView,
                                 value::Unknown>;

    // A default Value is Null, not Integer 0, so an unset binding prints as Null().
    Value() : data_(value::Null{}) {}
    // Accepts anything the variant accepts, so a value:: struct or an Oid converts implicitly; the
    // factories below rely on this in their return statements.
    template <typename T>
        requires std::constructible_from<Variant, T&&>
    Value(T&& alternative) : data_(std::forward<T>(alternative)) {}

    static Value integer(std::int32_t v) { return value::Integer{v}; }
    static Value octet_string(Bytes octets) { return value::OctetString{std::move(octets)}; }
    // Copies the view's octets as they are, with no terminator and no encoding check; an empty
    // view gives an empty OctetString.
    static Value octet_string(std::string_view text) {
        return value::OctetString{Bytes(text.begin(), text.end())};
    }
    static Value null() { return value::Null{}; }
    static Value object_identifier(Oid oid) { return Value(std::move(oid)); }
    static Value ip_address(std::array<std::uint8_t, 4> octets) { return value::IpAddress{octets}; }
    static Value counter32(std::uint32_t v) { return value::Counter32{v}; }
    static Value gauge32(std::uint32_t v) { return value::Gauge32{v}; }
    static Value time_ticks(std::uint32_t v) { return value::TimeTicks{v}; }
    static Value opaque(Bytes octets) { return value::Opaque{std::move(octets)}; }
    static Value counter64(std::uint64_t v) { return value::Counter64{v}; }
    static Value no_such_object() { return value::NoSuchObject{}; }
    static Value no_such_instance() { return value::NoSuchInstance{}; }
    static Value end_of_mib_view() { return value::EndOfMibView{}; }
    static Value unknown(std::uint8_t tag, Bytes content) {
        return value::Unknown{tag, std::move(content)};
    }

    // A Counter64 sits at variant index 9 and so reports ValueKind::Counter64.
    ValueKind kind() const { return static_cast<ValueKind>(data_.index()); }
    // True for noSuchObject, noSuchInstance and endOfMibView.
    bool is_exception() const {
        auto k = kind();
        return k == ValueKind::NoSuchObject || k == ValueKind::NoSuchInstance ||
               k == ValueKind::EndOfMibView;
    }

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(data_);
    }
    // Returns null when another kind is held; the pointer is valid only while this Value keeps
    // that alternative.
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&data_);
    }
    template <typename T>
    T* get_if() {
        return std::get_if<T>(&data_);
    }
    const Variant& data() const { return data_; }
    // The mutable variant lets callers change the kind as well as the payload, and kind() follows
    // whatever they store.
    Variant& data() { return data_; }

    // Returns whatever the visitor returns; the visitor must handle every alternative, or have a
    // generic fallback as the printer does.
    template <typename F>
    decltype(auto) visit(F&& f) const {
        return std::visit(std::forward<F>(f), data_);
    }

    // Values are equal only when they hold the same kind and equal payloads, so Counter32 5 and
    // Gauge32 5 differ.
    friend bool operator==(const Value&, const Value&) = default;

private:
    Variant data_;
};

// The kind's name as written in the value table ("Integer", "OctetString", ...).
std::string_view kind_name(ValueKind kind);

std::ostream& operator<<(std::ostream& out, const Value& value);

// A variable binding: a name with its value.
struct VarBind {
    Oid name;
    Value value;
    friend bool operator==(const VarBind&, const VarBind&) = default;
};

std::ostream& operator<<(std::ostream& out, const VarBind& binding);

} // namespace quarvel::snmp
