#pragma once

// The instance OIDs of NET-SNMP-EXTEND-MIB: the entry OID, the column, the token's length and
// bytes, and for nsExtendOutput2Table the line number; nsExtendNumEntries.0 for the scalar.

#include <cstdint>
#include <memory>
#include <optional>

#include "agent/core/managed_object_error.hpp"
#include "agent/extend/extend_state.hpp"
#include "agent/framework/table/instance_layout.hpp"
#include "agent/framework/table/snapshot_table.hpp"
#include "snmp/oid.hpp"

namespace quarvel::agent::extend {

enum class ExtendTable : std::uint8_t { Config, Output1, Output2 };

inline const snmp::Oid config_entry{1, 3, 6, 1, 4, 1, 8072, 1, 3, 2, 2, 1};
inline const snmp::Oid output1_entry{1, 3, 6, 1, 4, 1, 8072, 1, 3, 2, 3, 1};
inline const snmp::Oid output2_entry{1, 3, 6, 1, 4, 1, 8072, 1, 3, 2, 4, 1};
// nsExtendOutput2Table: a walk below it reads the lines of every row.
inline const snmp::Oid output2_table{1, 3, 6, 1, 4, 1, 8072, 1, 3, 2, 4};

namespace column {
inline constexpr std::uint32_t command = 2;
inline constexpr std::uint32_t args = 3;
inline constexpr std::uint32_t input = 4;
inline constexpr std::uint32_t cache_time = 5;
inline constexpr std::uint32_t exec_type = 6;
inline constexpr std::uint32_t run_type = 7;
inline constexpr std::uint32_t storage = 20;
inline constexpr std::uint32_t status = 21;
inline constexpr std::uint32_t output_line = 1;
inline constexpr std::uint32_t output_full = 2;
inline constexpr std::uint32_t num_lines = 3;
inline constexpr std::uint32_t result = 4;
inline constexpr std::uint32_t out_line = 2;
} // namespace column

struct ExtendInstance {
    Token token;
    ExtendTable table = ExtendTable::Config;
    std::uint32_t column = 0;
    // Output2 only.
    std::optional<std::uint32_t> line;

    friend bool operator==(const ExtendInstance&, const ExtendInstance&) = default;
};

// Nothing for an OID that is not exactly an instance of one of the three tables.
std::optional<ExtendInstance> decode_instance(const snmp::Oid& oid);
// The token of an nsExtendOutput1Table or nsExtendOutput2Table instance.
std::optional<Token> output_token(const snmp::Oid& oid);
snmp::Oid indexed_oid(const snmp::Oid& entry, std::uint32_t column, const Token& token,
                      std::optional<std::uint32_t> line = std::nullopt);
// nsExtendNumEntries.0.
const snmp::Oid& scalar_oid();

// Every instance of `state` with its value, written in `layout` (the provider's): the scalar,
// then per row its configuration columns, its output1 columns and one nsExtendOutLine per output
// line.
ManagedResult<SnapshotTable> build_instances(std::shared_ptr<const InstanceLayout> layout,
                                             const ExtendState& state);

} // namespace quarvel::agent::extend
