#pragma once

// The extension rows (NET-SNMP-EXTEND-MIB) as one immutable state: each row's definition, its
// RowStatus and StorageType, and the output of its last stored run.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/config/extend_config.hpp"
#include "agent/core/row_values.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent::extend {

using Clock = std::chrono::steady_clock;
// A row's index: any bytes, ordered by their unsigned values, a shorter token before its
// extensions.
using Token = std::string;

struct ExtendSettings {
    bool enabled = true;
    std::chrono::milliseconds command_timeout{10000};
    std::size_t max_output_bytes = 65536;
    std::size_t max_concurrent_commands = 4;
    std::size_t max_entries = 128;
};

// The cached result of one command run; the empty output before any run.
struct ExtendOutput {
    snmp::Bytes first_line;
    snmp::Bytes full;
    std::vector<snmp::Bytes> lines;
    // When the stored run finished.
    std::optional<Clock::time_point> updated_at;
    // 0 in a fresh row, one more for every stored run.
    std::uint64_t generation = 0;
    std::int32_t result = -1;

    friend bool operator==(const ExtendOutput&, const ExtendOutput&) = default;
};

struct ExtendRow {
    Token token;
    std::string command;
    std::string args;
    std::string input;
    ExtendOutput output;
    std::int32_t cache_time = 5;
    StorageType storage_type = StorageType::non_volatile;
    // active, notInService or notReady.
    RowStatus status = RowStatus::not_ready;
    config::ExtendExecType exec_type = config::ExtendExecType::Exec;
    config::ExtendRunType run_type = config::ExtendRunType::RunOnRead;
    // From an `extend` element of the configuration: no SET may change it.
    bool permanent = false;
    // Identifies the row's current definition; the store never gives one twice, so a run started
    // for one definition never stores its output into another.
    std::uint64_t epoch = 0;

    // Command, args, input, cache time, exec type and run type.
    bool same_definition(const ExtendRow& other) const {
        return command == other.command && args == other.args && input == other.input &&
               cache_time == other.cache_time && exec_type == other.exec_type &&
               run_type == other.run_type;
    }
    bool active() const { return status == RowStatus::active && !command.empty(); }

    friend bool operator==(const ExtendRow&, const ExtendRow&) = default;
};

struct ExtendState {
    // Advanced by every committed SET and every stored output.
    std::uint64_t generation = 0;
    std::map<Token, ExtendRow> rows;
};

} // namespace quarvel::agent::extend
