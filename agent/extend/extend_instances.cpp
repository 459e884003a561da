/*
 * Maps between extension rows and NET-SNMP-EXTEND-MIB instance OIDs, and builds the snapshot of
 * values the provider serves. decode_instance and output_token parse an OID into its table,
 * column, token and line, and indexed_oid builds the reverse. build_instances binds fixed column
 * lists to the provider's layout, then writes the scalar and every row's cells in one pass over
 * the state.
 */
#include "agent/extend/extend_instances.hpp"

#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "agent/framework/table/table_rows.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::extend {
namespace {

// Each entry OID has 12 arcs, so the column is arc 12 and the token length is arc 13.
constexpr std::size_t entry_arcs = 12;

std::int32_t clamped(std::size_t count) {
    // Counts above INT32_MAX are reported as INT32_MAX instead of wrapping to a negative integer.
    return static_cast<std::int32_t>(
        std::min<std::size_t>(count, std::numeric_limits<std::int32_t>::max()));
}

snmp::Value text(std::string_view bytes) {
    return snmp::Value::octet_string(bytes);
}

snmp::Value octets(const snmp::Bytes& bytes) {
    return snmp::Value::octet_string(bytes);
}

// The columns of `entry` numbered `numbers`, in that order.
template <std::size_t N>
std::array<snmp::Oid, N> columns_of(const snmp::Oid& entry,
                                    const std::array<std::uint32_t, N>& numbers) {
    std::array<snmp::Oid, N> columns;
    for (std::size_t i = 0; i < N; ++i) {
        columns[i] = entry.appended(numbers[i]);
    }
    return columns;
}

const auto config_columns = columns_of<8>(
    config_entry, {column::command, column::args, column::input, column::cache_time,
                   column::exec_type, column::run_type, column::storage, column::status});
const auto output1_columns = columns_of<4>(
    output1_entry, {column::output_line, column::output_full, column::num_lines, column::result});
const auto output2_columns = columns_of<1>(output2_entry, {column::out_line});

// The token's index suffix: its length and bytes.
std::vector<std::uint32_t> token_suffix(const Token& token) {
    std::vector<std::uint32_t> suffix;
    // Two extra slots hold the length arc and the line arc that build_instances appends later.
    suffix.reserve(token.size() + 2);
    suffix.push_back(static_cast<std::uint32_t>(token.size()));
    for (const auto byte : token) {
        suffix.push_back(static_cast<std::uint8_t>(byte));
    }
    return suffix;
}

} // namespace

std::optional<ExtendInstance> decode_instance(const snmp::Oid& oid) {
    // The shortest instance is the entry, a column and a zero length arc, which is 14 arcs.
    if (oid.size() < entry_arcs + 2) {
        return std::nullopt;
    }
    ExtendInstance instance;
    if (oid.starts_with(config_entry)) {
        instance.table = ExtendTable::Config;
    } else if (oid.starts_with(output1_entry)) {
        instance.table = ExtendTable::Output1;
    } else if (oid.starts_with(output2_entry)) {
        instance.table = ExtendTable::Output2;
    } else {
        return std::nullopt;
    }
    instance.column = oid[entry_arcs];
    const std::size_t length = oid[entry_arcs + 1];
    const std::size_t tail = instance.table == ExtendTable::Output2 ? 1 : 0;
    // Example: a config instance with the token "ab" must have 12 + 2 + 2 = 16 arcs, and an
    // Output2 instance 17. Extra or missing arcs are rejected.
    if (oid.size() != entry_arcs + 2 + length + tail) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const auto arc = oid[entry_arcs + 2 + i];
        // Each token arc must fit in one byte.
        if (arc > 255) {
            return std::nullopt;
        }
        instance.token.push_back(static_cast<char>(arc));
    }
    if (tail != 0) {
        instance.line = oid[oid.size() - 1];
    }
    return instance;
}

std::optional<Token> output_token(const snmp::Oid& oid) {
    auto instance = decode_instance(oid);
    if (!instance || instance->table == ExtendTable::Config) {
        return std::nullopt;
    }
    return std::move(instance->token);
}

snmp::Oid indexed_oid(const snmp::Oid& entry, std::uint32_t column, const Token& token,
                      std::optional<std::uint32_t> line) {
    snmp::Oid oid = entry;
    oid.push_back(column);
    oid.push_back(static_cast<std::uint32_t>(token.size()));
    for (const auto byte : token) {
        oid.push_back(static_cast<std::uint8_t>(byte));
    }
    if (line) {
        oid.push_back(*line);
    }
    return oid;
}

const snmp::Oid& scalar_oid() {
    static const snmp::Oid oid{1, 3, 6, 1, 4, 1, 8072, 1, 3, 2, 1, 0};
    return oid;
}

ManagedResult<SnapshotTable> build_instances(std::shared_ptr<const InstanceLayout> layout,
                                             const ExtendState& state) {
    QUARVEL_TRY_ASSIGN(auto config, TableRows::bind(*layout, config_columns));
    QUARVEL_TRY_ASSIGN(auto output1, TableRows::bind(*layout, output1_columns));
    QUARVEL_TRY_ASSIGN(auto output2, TableRows::bind(*layout, output2_columns));
    SnapshotTable::Writer out(std::move(layout));
    // nsExtendNumEntries counts every row in the state, whatever its status.
    out.add(scalar_oid(), snmp::Value::integer(clamped(state.rows.size())));
    for (const auto& [token, row] : state.rows) {
        auto suffix = token_suffix(row.token);
        std::array config_cells{
            text(row.command),
            text(row.args),
            text(row.input),
            snmp::Value::integer(row.cache_time),
            snmp::Value::integer(std::to_underlying(row.exec_type)),
            snmp::Value::integer(std::to_underlying(row.run_type)),
            snmp::Value::integer(std::to_underlying(row.storage_type)),
            snmp::Value::integer(std::to_underlying(row.status)),
        };
        // The cells follow the order of config_columns, and TableRows pairs them by position.
        config.add(out, suffix, std::span(config_cells));
        const auto& output = row.output;
        std::array output1_cells{
            octets(output.first_line),
            octets(output.full),
            snmp::Value::integer(clamped(output.lines.size())),
            snmp::Value::integer(output.result),
        };
        output1.add(out, suffix, std::span(output1_cells));
        // One more arc for the line number, overwritten on each pass. Line n is stored in
        // lines[n-1], so numbering starts at 1.
        suffix.push_back(0);
        for (std::uint32_t line = 1; line <= output.lines.size(); ++line) {
            suffix.back() = line;
            std::array line_cell{octets(output.lines[line - 1])};
            output2.add(out, suffix, std::span(line_cell));
        }
    }
    return std::move(out).build();
}

} // namespace quarvel::agent::extend
