#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "agent/config/xml.hpp"
#include "agent/core/error.hpp"

namespace quarvel::agent::config {

// How an extension command runs: a program path with its arguments split into words (exec(1)) or
// a command line for the shell (shell(2)).
enum class ExtendExecType : std::uint8_t { Exec = 1, Shell = 2 };

// When an extension command runs: on a read of its output (runOnRead(1)) or on a SET (runOnSet(2)).
enum class ExtendRunType : std::uint8_t { RunOnRead = 1, RunOnSet = 2 };

// One extension row from an `extend` element, and the first part of every managed row.
struct ExtendEntryConfig {
    std::string token;
    std::string command;
    std::string args;
    std::string input;
    std::int32_t cache_time_seconds = 5;
    ExtendExecType exec_type = ExtendExecType::Exec;
    ExtendRunType run_type = ExtendRunType::RunOnRead;
    // True when the configured status is anything but active.
    bool not_active = false;

    friend bool operator==(const ExtendEntryConfig&, const ExtendEntryConfig&) = default;
};

// One `managedExtend` element: a row created over SNMP and saved in the managed block.
struct PersistedExtendEntry {
    ExtendEntryConfig entry;
    // 2 volatile, 3 nonVolatile; 4 (permanent) for an `extend` element.
    std::int32_t storage_type = 3;
    // 1 active, 2 notInService, 3 notReady.
    std::int32_t row_status = 1;

    friend bool operator==(const PersistedExtendEntry&, const PersistedExtendEntry&) = default;
};

// Reads one `extend` element (permanent) or one `managedExtend` element. An `extend` row comes
// back with storage type 4 and the status its flag implies.
Result<PersistedExtendEntry> parse_extend_entry(const XmlElement& element, bool permanent);

// The joint check of every extension row: their count against `maximum`, then unique tokens.
Result<void> validate_extend_entries(std::span<const ExtendEntryConfig> entries,
                                     std::span<const PersistedExtendEntry> persisted_entries,
                                     std::size_t maximum);

} // namespace quarvel::agent::config
