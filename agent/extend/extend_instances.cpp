#include "agent/extend/extend_instances.hpp"

#include <limits>
#include <utility>

namespace quarvel::agent::extend {
namespace {

constexpr std::size_t entry_arcs = 12;

std::int32_t clamped(std::size_t count) {
    return static_cast<std::int32_t>(
        std::min<std::size_t>(count, std::numeric_limits<std::int32_t>::max()));
}

snmp::Value text(std::string_view bytes) {
    return snmp::Value::octet_string(bytes);
}

snmp::Value octets(const snmp::Bytes& bytes) {
    return snmp::Value::octet_string(bytes);
}

void add_row(SnapshotTable::Builder& builder, const ExtendRow& row) {
    const auto config_column = [&](std::uint32_t number, snmp::Value value) {
        builder.add(indexed_oid(config_entry, number, row.token), std::move(value));
    };
    config_column(column::command, text(row.command));
    config_column(column::args, text(row.args));
    config_column(column::input, text(row.input));
    config_column(column::cache_time, snmp::Value::integer(row.cache_time));
    config_column(column::exec_type, snmp::Value::integer(std::to_underlying(row.exec_type)));
    config_column(column::run_type, snmp::Value::integer(std::to_underlying(row.run_type)));
    config_column(column::storage, snmp::Value::integer(std::to_underlying(row.storage_type)));
    config_column(column::status, snmp::Value::integer(std::to_underlying(row.status)));
    const auto& output = row.output;
    const auto output1 = [&](std::uint32_t number, snmp::Value value) {
        builder.add(indexed_oid(output1_entry, number, row.token), std::move(value));
    };
    output1(column::output_line, octets(output.first_line));
    output1(column::output_full, octets(output.full));
    output1(column::num_lines, snmp::Value::integer(clamped(output.lines.size())));
    output1(column::result, snmp::Value::integer(output.result));
    for (std::uint32_t line = 1; line <= output.lines.size(); ++line) {
        builder.add(indexed_oid(output2_entry, column::out_line, row.token, line),
                    octets(output.lines[line - 1]));
    }
}

} // namespace

std::optional<ExtendInstance> decode_instance(const snmp::Oid& oid) {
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
    if (oid.size() != entry_arcs + 2 + length + tail) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const auto arc = oid[entry_arcs + 2 + i];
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

SnapshotTable build_instances(const ExtendState& state) {
    SnapshotTable::Builder builder;
    builder.add(scalar_oid(), snmp::Value::integer(clamped(state.rows.size())));
    for (const auto& [token, row] : state.rows) {
        add_row(builder, row);
    }
    return std::move(builder).build();
}

} // namespace quarvel::agent::extend
