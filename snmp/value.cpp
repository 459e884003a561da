/*
 * Names value kinds and prints values and bindings in the Kind(payload) debug form, with byte
 * strings written as lowercase hex pairs.
 */
#include "snmp/value.hpp"

#include <array>

#include <fmt/format.h>

namespace quarvel::snmp {
namespace {

void print_octets(std::ostream& out, const Bytes& octets) {
    for (std::uint8_t b : octets) {
        out << fmt::format("{:02x}", b);
    }
}

template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};

} // namespace

std::string_view kind_name(ValueKind kind) {
    static constexpr std::array<std::string_view, 14> names = {
        "Integer",   "OctetString", "Null",         "ObjectIdentifier", "IpAddress",
        "Counter32", "Gauge32",     "TimeTicks",    "Opaque",           "Counter64",
        "NoSuchObject", "NoSuchInstance", "EndOfMibView", "Unknown"};
    // Indexes by the enum value, so this table must keep ValueKind's order; kind 4 prints
    // IpAddress.
    return names[static_cast<std::size_t>(kind)];
}

// Debug form used by tests and traces: Kind(payload).
std::ostream& operator<<(std::ostream& out, const Value& v) {
    out << kind_name(v.kind()) << '(';
    // Null and the three exception kinds have no handler of their own and fall to the generic
    // lambda, so they print as, for example, NoSuchObject().
    v.visit(overloaded{
        [&](const value::Integer& x) { out << x.value; },
        [&](const value::OctetString& x) { print_octets(out, x.octets); },
        [&](const Oid& x) { out << x; },
        [&](const value::IpAddress& x) {
            out << fmt::format("{}.{}.{}.{}", x.octets[0], x.octets[1], x.octets[2], x.octets[3]);
        },
        [&](const value::Counter32& x) { out << x.value; },
        [&](const value::Gauge32& x) { out << x.value; },
        [&](const value::TimeTicks& x) { out << x.value; },
        [&](const value::Opaque& x) { print_octets(out, x.octets); },
        [&](const value::Counter64& x) { out << x.value; },
        [&](const value::Unknown& x) {
            // Tag 0x47 with content 01 02 prints Unknown(0x47, 0102).
            out << fmt::format("0x{:02x}, ", x.tag);
            print_octets(out, x.content);
        },
        [](const auto&) {},
    });
    return out << ')';
}

std::ostream& operator<<(std::ostream& out, const VarBind& binding) {
    return out << binding.name << " = " << binding.value;
}

} // namespace quarvel::snmp
