#include "agent/extend/extend_runs.hpp"

#include <optional>
#include <utility>

#include "agent/extend/extend_command.hpp"
#include "agent/platform/child_process.hpp"
#include "agent/runtime/blocking_pool.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::extend {
namespace {

std::optional<ExtendRow> row_needing_run(const ExtendStore& store, const Token& token, bool force) {
    const auto state = store.current();
    const auto found = state->rows.find(token);
    if (found == state->rows.end() || !needs_run(found->second, force, Clock::now())) {
        return std::nullopt;
    }
    return found->second;
}

// Runs the command on the calling thread and stores its output; blocks for up to the time limit,
// or until `stop_fd` becomes readable.
ManagedResult<void> run_and_store(ExtendStore& store, const ExtendRow& row,
                                  const CommandInvocation& invocation, int stop_fd) {
    const auto& settings = store.settings();
    const std::span input(reinterpret_cast<const std::uint8_t*>(row.input.data()),
                          row.input.size());
    auto ran = platform::run_extension_command(invocation.program, invocation.arguments,
                                               store.working_dir(), input, settings.command_timeout,
                                               settings.max_output_bytes, stop_fd);
    const auto generation = row.output.generation;
    const auto now = Clock::now();
    auto output = ran ? output_from_stdout(ran->stdout_bytes, ran->exit_code, generation + 1, now)
                      : failed_run_output(generation + 1, now);
    const auto stored = store.store_output(row.token, row.epoch, generation, std::move(output));
    if (stored == Stored::InstalledWithNewLineCount) {
        return store.refresh_registration();
    }
    return {};
}

} // namespace

asio::awaitable<ManagedResult<void>> ensure_output(std::shared_ptr<ExtendStore> store, Token token,
                                                   bool force) {
    const auto seen = row_needing_run(*store, token, force);
    if (!seen) {
        co_return ManagedResult<void>{};
    }
    const auto run_lock = store->run_lock(token);
    auto locking = run_lock->lock();
    auto turn = co_await std::move(locking);
    // Another run may have refreshed the output, or a SET changed the row, while this one waited.
    auto row = row_needing_run(*store, token, force);
    if (!row || row->epoch != seen->epoch || row->output.generation != seen->output.generation) {
        co_return ManagedResult<void>{};
    }
    auto acquiring = store->command_slots().acquire();
    auto slot = co_await std::move(acquiring);
    if (!slot) {
        co_return std::unexpected(ManagedObjectError::resource_unavailable());
    }
    QUARVEL_CO_TRY_ASSIGN(auto invocation, command_invocation(*row));
    // The run owns its turn and slot: they are released when it ends, even if nobody awaits it.
    // It has a thread of its own, so commands never hold up the blocking pool's work, and the
    // agent's stop kills it at once.
    auto job = [store, row = std::move(*row), invocation = std::move(invocation),
                turn = std::move(turn), slot = std::move(*slot)](int stop_fd) {
        return run_and_store(*store, row, invocation, stop_fd);
    };
    auto running = runtime::run_stoppable(std::move(job));
    auto ran = co_await std::move(running);
    if (!ran) {
        co_return std::unexpected(ManagedObjectError::operation_failed());
    }
    co_return std::move(*ran);
}

} // namespace quarvel::agent::extend
