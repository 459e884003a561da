#pragma once

// The shared extension store: the rows in a RowStore whose commits check the store generation,
// the limits and working directory of command runs, the per-token run locks, the slots that bound
// how many commands run at once, and the sending end of the trigger queue.

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>

#include "agent/config/config_file.hpp"
#include "agent/config/extend_config.hpp"
#include "agent/extend/extend_block.hpp"
#include "agent/extend/extend_state.hpp"
#include "agent/framework/rows/row_store.hpp"
#include "agent/runtime/async_mutex.hpp"
#include "agent/runtime/bounded_queue.hpp"
#include "agent/runtime/semaphore.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent::extend {

using TriggerSender = runtime::QueueSender<Token>;
using TriggerReceiver = runtime::QueueReceiver<Token>;

// What a stored run changed.
enum class Stored : std::uint8_t { Discarded, Installed, InstalledWithNewLineCount };

class ExtendStore : public RowStore<ExtendState, &ExtendState::generation, &managed_extensions> {
public:
    ExtendStore(ExtendState state, std::shared_ptr<config::AgentConfigFile> config_file,
                ExtendSettings settings, TriggerSender trigger_sender);

    // The configured rows (permanent; a later token replaces an earlier one), then the managed
    // rows, with epochs from 1 up (a token already present is a RegistrationConflict); more than
    // max_entries rows is a LimitExceeded.
    static ManagedResult<ExtendState>
    initial_state(std::span<const config::ExtendEntryConfig> configured,
                  std::span<const config::PersistedExtendEntry> managed, std::size_t max_entries);

    const ExtendSettings& settings() const { return settings_; }
    // The configuration file's directory; "." without a file or parent.
    const std::filesystem::path& working_dir() const { return working_dir_; }
    const runtime::Semaphore& command_slots() const { return command_slots_; }
    const TriggerSender& trigger_sender() const { return trigger_sender_; }

    // A definition epoch no row of this store has had before.
    std::uint64_t take_epoch() const { return next_epoch_.fetch_add(1); }

    // The lock serialising the runs of `token`, created on first use and kept.
    std::shared_ptr<const runtime::AsyncMutex> run_lock(const Token& token) const;

    // Stores `output` as the output of `token` if the row still has the definition `epoch` and
    // the output generation `generation`, advancing the store generation.
    Stored store_output(const Token& token, std::uint64_t epoch, std::uint64_t generation,
                        ExtendOutput output);

    // Adds the token of every active run-on-read row with a command.
    void collect_all_run_on_read_tokens(std::set<Token>& tokens) const;

private:
    ExtendSettings settings_;
    std::filesystem::path working_dir_;
    runtime::Semaphore command_slots_;
    TriggerSender trigger_sender_;
    mutable std::atomic<std::uint64_t> next_epoch_;
    mutable support::Mutex run_locks_mutex_;
    mutable std::unordered_map<Token, std::shared_ptr<const runtime::AsyncMutex>>
        run_locks_ QUARVEL_GUARDED_BY(run_locks_mutex_);
};

} // namespace quarvel::agent::extend
