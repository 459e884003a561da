/*
 * Converts between typed table index values and the OID arcs that follow a column's OID in an
 * instance, and classifies MAX-ACCESS texts. encode_index checks each value with
 * validate_index_value, which maps it to an SNMP value and reuses validate_syntax_value, and then
 * appends that value's arcs. validate_index_suffix goes the other way: decode_one reads one index
 * at a time from the front of the suffix, and each decoded value is checked in the same manner.
 * Non-IMPLIED strings and OIDs carry a length arc first, while an IMPLIED index takes the rest of
 * the suffix, so it must be the final index.
 */
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "agent/framework/table/syntax_validation.hpp"
#include "agent/framework/table/table_schema.hpp"
#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::table {
namespace {

using Base = mib::BaseSyntax;
namespace iv = index_value;

// This is the largest count a single 32-bit length arc can carry, so a longer non-IMPLIED run
// cannot be encoded.
constexpr std::uint64_t max_length = std::numeric_limits<std::uint32_t>::max();

// The first arc of a NetworkAddress index: the kind of address, 1 for an internet address.
constexpr std::uint32_t internet_address_kind = 1;

// Whether the index object's syntax is the SMIv1 NetworkAddress, which an index writes as the
// kind of address before the address's own arcs (RFC 1212).
bool is_network_address(const TableIndex& index) {
    // The named type, when present, is what is compared against NetworkAddress; otherwise the type
    // text is used.
    const auto& written =
        index.syntax.named_type ? *index.syntax.named_type : index.syntax.type_text;
    return index.base == Base::IpAddress && written == "NetworkAddress";
}

ManagedObjectError expects(const TableIndex& index) {
    return ManagedObjectError::invalid_value(
        fmt::format("index {} expects {}", index.name, mib::to_string(index.base)));
}

// The SNMP value an index value stands for under this base syntax; nothing for a pair that
// does not fit.
std::optional<snmp::Value> as_value(Base base, const IndexValue& value) {
    // A pairing that no branch returns for, such as an Integer value for an OctetString index,
    // ends at the nullopt below. Both Unsigned32 and Gauge32 indexes become a Gauge32 value, which
    // kind_fits accepts for either base.
    return std::visit(
        [base](const auto& v) -> std::optional<snmp::Value> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, iv::Integer>) {
                if (base == Base::Integer) {
                    return snmp::Value::integer(v.value);
                }
            } else if constexpr (std::is_same_v<T, iv::Unsigned>) {
                if (base == Base::Unsigned32 || base == Base::Gauge32) {
                    return snmp::Value::gauge32(v.value);
                }
                if (base == Base::Counter32) {
                    return snmp::Value::counter32(v.value);
                }
            } else if constexpr (std::is_same_v<T, iv::OctetString>) {
                if (base == Base::OctetString || base == Base::Bits) {
                    return snmp::Value::octet_string(v.octets);
                }
            } else if constexpr (std::is_same_v<T, iv::Oid>) {
                if (base == Base::ObjectIdentifier) {
                    return snmp::Value::object_identifier(snmp::Oid(std::span(v.arcs)));
                }
            } else if (base == Base::IpAddress) {
                return snmp::Value::ip_address(v.octets);
            }
            return std::nullopt;
        },
        value);
}

// Appends a length-prefixed (unless implied) run of arcs.
template <typename Range>
ManagedResult<void> append_run(std::vector<std::uint32_t>& out, const Range& items, bool implied,
                               std::string_view too_long) {
    if (!implied) {
        // Only a non-IMPLIED run writes its length as an arc, so only that case is bounded.
        if (items.size() > max_length) {
            return std::unexpected(ManagedObjectError::invalid_value(std::string(too_long)));
        }
        out.push_back(static_cast<std::uint32_t>(items.size()));
    }
    out.insert(out.end(), items.begin(), items.end());
    return {};
}

// Decodes one index from the front of `suffix`, advancing it; nothing when it does not decode.
std::optional<IndexValue> decode_one(const TableIndex& index,
                                     std::span<const std::uint32_t>& suffix) {
    // Every caller first makes sure at least n arcs remain before calling take.
    const auto take = [&suffix](std::size_t n) {
        auto run = suffix.first(n);
        suffix = suffix.subspan(n);
        return run;
    };
    const auto run_length = [&]() -> std::optional<std::size_t> {
        if (index.implied) {
            return suffix.size();
        }
        if (suffix.empty()) {
            return std::nullopt;
        }
        const std::size_t length = take(1)[0];
        // A length arc that claims more arcs than remain makes decoding fail rather than read past
        // the end.
        return length <= suffix.size() ? std::optional(length) : std::nullopt;
    };
    switch (index.base) {
    case Base::ObjectIdentifier: {
        const auto length = run_length();
        if (!length) {
            return std::nullopt;
        }
        const auto arcs = take(*length);
        // When validate_ber_root reports something for these arcs, the index does not decode.
        if (snmp::Oid::validate_ber_root(arcs)) {
            return std::nullopt;
        }
        return iv::Oid{{arcs.begin(), arcs.end()}};
    }
    case Base::OctetString:
    case Base::Bits: {
        const auto length = run_length();
        if (!length) {
            return std::nullopt;
        }
        iv::OctetString octets;
        for (const auto arc : take(*length)) {
            // Each octet of a string index is carried as its own arc, so an arc above 255 cannot
            // be an octet.
            if (arc > 255) {
                return std::nullopt;
            }
            octets.octets.push_back(static_cast<std::uint8_t>(arc));
        }
        return octets;
    }
    case Base::Integer:
        // encode_index never writes a negative INTEGER, so an arc above INT32_MAX has no INTEGER
        // reading and is refused.
        if (suffix.empty() || suffix[0] > static_cast<std::uint32_t>(INT32_MAX)) {
            return std::nullopt;
        }
        return iv::Integer{static_cast<std::int32_t>(take(1)[0])};
    case Base::Unsigned32:
    case Base::Gauge32:
    case Base::Counter32:
        if (suffix.empty()) {
            return std::nullopt;
        }
        return iv::Unsigned{take(1)[0]};
    case Base::IpAddress: {
        if (is_network_address(index)) {
            if (suffix.empty() || suffix[0] != internet_address_kind) {
                return std::nullopt;
            }
            take(1);
        }
        if (suffix.size() < 4) {
            return std::nullopt;
        }
        iv::IpAddress address;
        for (std::size_t i = 0; i < 4; ++i) {
            if (suffix[i] > 255) {
                return std::nullopt;
            }
            address.octets[i] = static_cast<std::uint8_t>(suffix[i]);
        }
        take(4);
        return address;
    }
    // These base syntaxes have no index encoding here, so an index of any of them never decodes.
    case Base::Counter64:
    case Base::TimeTicks:
    case Base::Opaque:
        break;
    }
    return std::nullopt;
}

// Only lower-cased ASCII letters and digits are kept, so "read-only", "READ_ONLY" and "read only"
// all become "readonly".
std::string normalised_access(std::string_view access) {
    std::string out;
    for (const char c : access) {
        const char lower = snmp::lower_ascii(c);
        if ((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'z')) {
            out.push_back(lower);
        }
    }
    return out;
}

} // namespace

ManagedResult<void> validate_index_value(const TableIndex& index, const IndexValue& value) {
    // A value whose kind does not fit the base syntax fails with "index … expects …" before any
    // enumeration, range or SIZE check is made.
    const auto checked = as_value(index.base, value);
    if (!checked) {
        return std::unexpected(expects(index));
    }
    return validate_syntax_value(index.syntax, *checked);
}

ManagedResult<std::vector<std::uint32_t>>
TableSchema::encode_index(std::span<const IndexValue> values) const {
    // IMPLIED on any index but the last is refused before the values are counted, so this schema
    // error takes precedence over a wrong number of values.
    for (std::size_t i = 0; i + 1 < indexes.size(); ++i) {
        if (indexes[i].implied) {
            return std::unexpected(
                ManagedObjectError::schema("IMPLIED is only valid on the final table index"));
        }
    }
    if (values.size() != indexes.size()) {
        return std::unexpected(ManagedObjectError::invalid_value(
            fmt::format("table {} requires {} index values, received {}", table, indexes.size(),
                        values.size())));
    }
    std::vector<std::uint32_t> arcs;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& index = indexes[i];
        // Each value must pass its syntax check before its arcs are appended; on any failure the
        // arcs built so far are dropped with the result.
        QUARVEL_TRY(validate_index_value(index, values[i]));
        QUARVEL_TRY(std::visit(
            [&](const auto& v) -> ManagedResult<void> {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, iv::Integer>) {
                    // A negative INTEGER has no single-arc form, so it gets the same "expects"
                    // error as a value of the wrong kind.
                    if (v.value < 0) {
                        return std::unexpected(expects(index));
                    }
                    arcs.push_back(static_cast<std::uint32_t>(v.value));
                } else if constexpr (std::is_same_v<T, iv::Unsigned>) {
                    arcs.push_back(v.value);
                } else if constexpr (std::is_same_v<T, iv::OctetString>) {
                    return append_run(arcs, v.octets, index.implied, "string index is too long");
                } else if constexpr (std::is_same_v<T, iv::Oid>) {
                    return append_run(arcs, v.arcs, index.implied, "OID index is too long");
                } else {
                    if (is_network_address(index)) {
                        arcs.push_back(internet_address_kind);
                    }
                    arcs.insert(arcs.end(), v.octets.begin(), v.octets.end());
                }
                return {};
            },
            values[i]));
    }
    return arcs;
}

bool validate_index_suffix(std::span<const TableIndex> indexes,
                           std::span<const std::uint32_t> suffix) {
    for (const auto& index : indexes) {
        const auto value = decode_one(index, suffix);
        if (!value || !validate_index_value(index, *value)) {
            return false;
        }
    }
    // Arcs left over after the last index make the suffix invalid. For example, one INTEGER index
    // with the suffix 5.6 leaves the 6 unread.
    return suffix.empty();
}

bool is_readable_access(std::string_view access) {
    const auto text = normalised_access(access);
    // Any text other than these three forms counts as readable, including an empty or unrecognised
    // access text.
    return text != "notaccessible" && text != "accessiblefornotify" && text != "writeonly";
}

bool is_writable_access(std::string_view access) {
    const auto text = normalised_access(access);
    // Write-only is the one access that is writable without being readable.
    return text == "readwrite" || text == "readcreate" || text == "writeonly";
}

} // namespace quarvel::agent::table
