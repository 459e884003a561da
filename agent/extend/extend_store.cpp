/*
 * Builds the extension state from the configured extend entries and the persisted managed rows,
 * and keeps what command runs share: per-token run locks, the epoch counter and the command slots.
 * store_output installs a finished run's output under commit_lock, and only while the row's epoch
 * and output generation still match those the run started from. collect_all_run_on_read_tokens
 * lists the active run-on-read rows.
 */
#include "agent/extend/extend_store.hpp"

#include <fmt/format.h>

namespace quarvel::agent::extend {
namespace {

// "/etc/agent/agent.xml" gives "/etc/agent", while "agent.xml" or no file gives ".".
std::filesystem::path working_dir_of(const std::shared_ptr<config::AgentConfigFile>& file) {
    if (file == nullptr || !file->path().has_parent_path()) {
        return ".";
    }
    return file->path().parent_path();
}

// One past the highest epoch in the state, or 1 when there are no rows. Rows with epochs 1, 2 and
// 5 give 6, so take_epoch never hands out an epoch a row already has.
std::uint64_t first_free_epoch(const ExtendState& state) {
    std::uint64_t last = 0;
    for (const auto& [token, row] : state.rows) {
        last = std::max(last, row.epoch);
    }
    return last + 1;
}

// Copies the definition only; status, storage type, epoch and permanence are left to the caller.
ExtendRow row_of(const config::ExtendEntryConfig& entry) {
    ExtendRow row;
    row.token = entry.token;
    row.command = entry.command;
    row.args = entry.args;
    row.input = entry.input;
    row.cache_time = entry.cache_time_seconds;
    row.exec_type = entry.exec_type;
    row.run_type = entry.run_type;
    return row;
}

} // namespace

// The RowStore base is built first, so config_file() and current() already hold the file and state
// when working_dir_ and next_epoch_ are computed from them.
ExtendStore::ExtendStore(ExtendState state, std::shared_ptr<config::AgentConfigFile> config_file,
                         ExtendSettings settings, TriggerSender trigger_sender)
    : RowStore(std::move(state), std::move(config_file)), settings_(settings),
      working_dir_(working_dir_of(this->config_file())),
      command_slots_(settings.max_concurrent_commands), trigger_sender_(std::move(trigger_sender)),
      next_epoch_(first_free_epoch(*current())) {}

ManagedResult<ExtendState>
ExtendStore::initial_state(std::span<const config::ExtendEntryConfig> configured,
                           std::span<const config::PersistedExtendEntry> managed,
                           std::size_t max_entries) {
    ExtendState state;
    std::uint64_t epoch = 0;
    // insert_or_assign lets a later configured entry replace an earlier one with the same token.
    // The replacement takes a new epoch, so two configured entries for one token give one row with
    // epoch 2.
    for (const auto& entry : configured) {
        auto row = row_of(entry);
        row.storage_type = StorageType::permanent;
        row.status = entry.not_active ? RowStatus::not_in_service : RowStatus::active;
        row.permanent = true;
        row.epoch = ++epoch;
        state.rows.insert_or_assign(entry.token, std::move(row));
    }
    for (const auto& persisted : managed) {
        auto row = row_of(persisted.entry);
        // An unknown persisted storage type falls back to nonVolatile, and an unknown status to
        // notReady.
        row.storage_type =
            storage_type_from(persisted.storage_type).value_or(StorageType::non_volatile);
        row.status = row_status_from(persisted.row_status).value_or(RowStatus::not_ready);
        row.epoch = ++epoch;
        // emplace refuses a token already present, whether it came from the configuration or from
        // an earlier managed entry.
        if (!state.rows.emplace(persisted.entry.token, std::move(row)).second) {
            return std::unexpected(
                ManagedObjectError::registration_conflict("duplicate NET-SNMP extension token"));
        }
    }
    // Checked once all rows are in, on the final count, so configured entries that replaced each
    // other count once.
    if (state.rows.size() > max_entries) {
        return std::unexpected(ManagedObjectError::limit_exceeded(
            fmt::format("extension row count exceeds {}", max_entries)));
    }
    return state;
}

// Keyed by token under run_locks_mutex_. Entries are never removed, so every run of a token gets
// the same lock, and the shared_ptr keeps it alive for whoever holds it.
std::shared_ptr<const runtime::AsyncMutex> ExtendStore::run_lock(const Token& token) const {
    const support::MutexLock lock(run_locks_mutex_);
    auto& slot = run_locks_[token];
    if (slot == nullptr) {
        slot = std::make_shared<const runtime::AsyncMutex>();
    }
    return slot;
}

Stored ExtendStore::store_output(const Token& token, std::uint64_t epoch, std::uint64_t generation,
                                 ExtendOutput output) {
    // The whole check-and-replace holds commit_lock(), so no other holder of that lock changes the
    // state in between.
    const support::MutexLock lock(commit_lock());
    const auto current = this->current();
    const auto found = current->rows.find(token);
    // Discarded when the row is gone, has been redefined (new epoch), or has had another run
    // stored (generation moved on). A run started at output generation 3 is dropped if the row is
    // now at 4.
    if (found == current->rows.end() || found->second.epoch != epoch ||
        found->second.output.generation != generation) {
        return Stored::Discarded;
    }
    // Compared before the new output is moved in, so the caller learns whether the number of lines
    // changed.
    const bool same_count = found->second.output.lines.size() == output.lines.size();
    auto next = *current;
    next.rows.at(token).output = std::move(output);
    ++next.generation;
    replace_state(std::move(next));
    return same_count ? Stored::Installed : Stored::InstalledWithNewLineCount;
}

void ExtendStore::collect_all_run_on_read_tokens(std::set<Token>& tokens) const {
    const auto state = current();
    for (const auto& [token, row] : state->rows) {
        if (row.active() && row.run_type == config::ExtendRunType::RunOnRead) {
            tokens.insert(token);
        }
    }
}

} // namespace quarvel::agent::extend
