/*
 * Converts between the VACM state and SNMP instances. build_instances writes the spin-lock scalar
 * and one instance per present column of every row, with index values encoded by each table's
 * schema and values bound to its readable columns in order. The decode functions go the other way:
 * they find the column an OID falls under and read the index from the remaining arcs with
 * ArcReader, rejecting out-of-range numbers, overlong or non-UTF-8 text, invalid subtrees and
 * leftover arcs. mask_octets and mask_flags convert a view mask between flags and the octet form
 * the view table serves.
 */
#include "agent/security/vacm/vacm_instances.hpp"

#include <limits>
#include <string>
#include <utility>

#include "agent/framework/table/table_rows.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::vacm {
namespace {

namespace iv = table::index_value;

// Number arcs above max_int32 are refused so the cast to std::int32_t cannot wrap; text indexes
// hold up to 32 octets and subtrees up to 128 arcs.
constexpr std::uint32_t max_int32 = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t max_text = 32;
constexpr std::uint32_t max_subtree = 128;

// Reads index parts from the front of an instance suffix.
class ArcReader {
public:
    explicit ArcReader(std::span<const std::uint32_t> arcs) : rest_(arcs) {}

    std::optional<std::int32_t> number(std::uint32_t min, std::uint32_t max) {
        if (rest_.empty() || rest_[0] < min || rest_[0] > max) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(take(1)[0]);
    }

    // A length from `min` to `max`, then one octet per arc, forming UTF-8.
    std::optional<std::string> text(std::uint32_t min, std::uint32_t max) {
        auto arcs = run(min, max);
        if (!arcs) {
            return std::nullopt;
        }
        std::string out;
        for (const auto arc : *arcs) {
            // Each arc must be one octet; a value of 256 or more rejects the index.
            if (arc > 255) {
                return std::nullopt;
            }
            out.push_back(static_cast<char>(arc));
        }
        if (!snmp::is_valid_utf8(out)) {
            return std::nullopt;
        }
        return out;
    }

    // A length from `min` to `max`, then the arcs of a valid object identifier.
    std::optional<snmp::Oid> oid(std::uint32_t min, std::uint32_t max) {
        auto arcs = run(min, max);
        // Any truthy result of validate_ber_root rejects the arcs as a subtree.
        if (!arcs || snmp::Oid::validate_ber_root(*arcs)) {
            return std::nullopt;
        }
        return snmp::Oid(*arcs);
    }

    bool done() const { return rest_.empty(); }

private:
    std::span<const std::uint32_t> take(std::size_t n) {
        auto front = rest_.first(n);
        rest_ = rest_.subspan(n);
        return front;
    }

    std::optional<std::span<const std::uint32_t>> run(std::uint32_t min, std::uint32_t max) {
        // rest_.size() counts the length arc itself, so a length must be below it: {3, b, o, b}
        // passes with three octets left, {3, b, o} is refused, and take never reads past the end.
        if (rest_.empty() || rest_[0] < min || rest_[0] > max || rest_[0] >= rest_.size()) {
            return std::nullopt;
        }
        const auto length = take(1)[0];
        return take(length);
    }

    std::span<const std::uint32_t> rest_;
};

// The deciding column and the suffix after it.
template <typename Key, typename Decode>
std::optional<DecodedInstance<Key>> decode(std::span<const table::TableColumn> readable,
                                           const snmp::Oid& oid, Decode decode_key) {
    // Only a column whose OID is a proper prefix is tried; the first such column decides, and its
    // whole suffix must decode with no arc left over.
    for (const auto& column : readable) {
        if (oid.size() <= column.oid.size() || !oid.starts_with(column.oid)) {
            continue;
        }
        ArcReader reader(oid.arcs().subspan(column.oid.size()));
        auto key = decode_key(reader);
        if (!key || !reader.done()) {
            return std::nullopt;
        }
        // The column is identified by the last arc of its OID.
        return DecodedInstance<Key>{column.oid.back(), std::move(*key)};
    }
    return std::nullopt;
}

iv::OctetString octets(std::string_view text) {
    return {{text.begin(), text.end()}};
}

snmp::Value text_value(std::string_view text) {
    return snmp::Value::octet_string(text);
}

// The rows of one table, its readable columns bound in order.
ManagedResult<TableRows> rows_of(const InstanceLayout& layout, const VacmTable& table) {
    std::vector<snmp::Oid> columns;
    for (const auto& column : table.readable) {
        columns.push_back(column.oid);
    }
    return TableRows::bind(layout, columns);
}

// Inserts one instance per readable column, paired in order with `values`; an absent value
// inserts nothing.
ManagedResult<void> insert_row(SnapshotTable::Writer& out, TableRows& rows, const VacmTable& table,
                               std::span<const table::IndexValue> index,
                               std::span<std::optional<snmp::Value>> values) {
    QUARVEL_TRY_ASSIGN(auto suffix, table.schema.encode_index(index));
    rows.add(out, suffix, values);
    return {};
}

} // namespace

ManagedResult<SnapshotTable> build_instances(const VacmSchemas& schemas, const VacmState& state) {
    const auto& layout = *schemas.layout;
    QUARVEL_TRY_ASSIGN(auto security_to_group, rows_of(layout, schemas.security_to_group));
    QUARVEL_TRY_ASSIGN(auto access, rows_of(layout, schemas.access));
    QUARVEL_TRY_ASSIGN(auto view_tree_family, rows_of(layout, schemas.view_tree_family));
    SnapshotTable::Writer out(schemas.layout);
    out.add(schemas.spin_lock_instance, snmp::Value::integer(state.spin_lock));
    for (const auto& [key, row] : state.security_to_group) {
        const table::IndexValue index[] = {iv::Integer{key.security_model},
                                           octets(key.security_name)};
        // A mapping without a group leaves its group column out, as with the fixture's notReady
        // row.
        std::optional<snmp::Value> values[] = {
            row.group_name ? std::optional(text_value(*row.group_name)) : std::nullopt,
            snmp::Value::integer(std::to_underlying(row.storage_type)),
            snmp::Value::integer(std::to_underlying(row.status))};
        QUARVEL_TRY(insert_row(out, security_to_group, schemas.security_to_group, index, values));
    }
    for (const auto& [key, row] : state.access) {
        const table::IndexValue index[] = {octets(key.group_name), octets(key.context_prefix),
                                           iv::Integer{key.security_model},
                                           iv::Integer{key.security_level}};
        std::optional<snmp::Value> values[] = {
            snmp::Value::integer(row.context_match),
            text_value(row.read_view),
            text_value(row.write_view),
            text_value(row.notify_view),
            snmp::Value::integer(std::to_underlying(row.storage_type)),
            snmp::Value::integer(std::to_underlying(row.status))};
        QUARVEL_TRY(insert_row(out, access, schemas.access, index, values));
    }
    // The subtree is encoded as an OID index, so the fixture's view() suffix is the name length,
    // the name octets, the subtree length, then the subtree arcs.
    for (const auto& [key, row] : state.view_families) {
        const auto subtree = key.subtree.arcs();
        const table::IndexValue index[] = {octets(key.view_name),
                                           iv::Oid{{subtree.begin(), subtree.end()}}};
        std::optional<snmp::Value> values[] = {
            snmp::Value::octet_string(mask_octets(row.mask)),
            snmp::Value::integer(row.included ? 1 : 2),
            snmp::Value::integer(std::to_underlying(row.storage_type)),
            snmp::Value::integer(std::to_underlying(row.status))};
        QUARVEL_TRY(insert_row(out, view_tree_family, schemas.view_tree_family, index, values));
    }
    return std::move(out).build();
}

std::optional<DecodedInstance<SecurityToGroupKey>>
decode_security_to_group(std::span<const table::TableColumn> readable, const snmp::Oid& oid) {
    return decode<SecurityToGroupKey>(
        readable, oid, [](ArcReader& reader) -> std::optional<SecurityToGroupKey> {
            // Each step runs only when the previous one succeeded; model 0 is refused here, and
            // names need one to 32 octets.
            auto model = reader.number(1, max_int32);
            auto name = model ? reader.text(1, max_text) : std::nullopt;
            if (!name) {
                return std::nullopt;
            }
            return SecurityToGroupKey{*model, std::move(*name)};
        });
}

std::optional<DecodedInstance<AccessKey>>
decode_access(std::span<const table::TableColumn> readable, const snmp::Oid& oid) {
    return decode<AccessKey>(readable, oid, [](ArcReader& reader) -> std::optional<AccessKey> {
        auto group = reader.text(1, max_text);
        // Unlike the group, the context prefix may be empty and the model may be 0; levels run
        // from 1 to 3.
        auto prefix = group ? reader.text(0, max_text) : std::nullopt;
        auto model = prefix ? reader.number(0, max_int32) : std::nullopt;
        auto level = model ? reader.number(1, 3) : std::nullopt;
        if (!level) {
            return std::nullopt;
        }
        return AccessKey{std::move(*group), std::move(*prefix), *model, *level};
    });
}

std::optional<DecodedInstance<ViewFamilyKey>>
decode_view_tree_family(std::span<const table::TableColumn> readable, const snmp::Oid& oid) {
    return decode<ViewFamilyKey>(
        readable, oid, [](ArcReader& reader) -> std::optional<ViewFamilyKey> {
            auto name = reader.text(1, max_text);
            // A subtree needs at least one arc.
            auto subtree = name ? reader.oid(1, max_subtree) : std::nullopt;
            if (!subtree) {
                return std::nullopt;
            }
            return ViewFamilyKey{std::move(*name), std::move(*subtree)};
        });
}

snmp::Bytes mask_octets(const std::vector<bool>& mask) {
    // Bits past the last flag start and stay set; flag j is bit 0x80 >> (j % 8) of octet j / 8, so
    // 12 flags fill two octets and clearing flag 2 gives 0xDF.
    snmp::Bytes out((mask.size() + 7) / 8, 0xFF);
    for (std::size_t j = 0; j < mask.size(); ++j) {
        if (!mask[j]) {
            out[j / 8] &= static_cast<std::uint8_t>(~(0x80U >> (j % 8)));
        }
    }
    return out;
}

std::vector<bool> mask_flags(const snmp::Bytes& octets) {
    // Every octet yields eight flags, padding included, so 12 served flags read back as 16.
    std::vector<bool> flags;
    flags.reserve(octets.size() * 8);
    for (const auto octet : octets) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            flags.push_back((octet & (0x80U >> bit)) != 0);
        }
    }
    return flags;
}

} // namespace quarvel::agent::vacm
