/*
 * Runs real shell commands through ensure_output on a runtime to check how extension runs are
 * coordinated. Many concurrent callers on one expired run-on-read row share a single run, a
 * run-on-set row runs only when forced, and runs that fail are still stored as output. Each script
 * appends a line to a marker file, so counting the file's lines counts the runs. shell_store
 * builds the one-row store each test uses, and ensure_concurrently spawns the calls as tasks and
 * waits for all of them.
 */
#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/extend/extend_runs.hpp"
#include "agent/runtime/runtime.hpp"
#include "agent/runtime/task_set.hpp"

namespace quarvel::agent::extend {
namespace {

// A store over one active row `t` running `script` in the shell, with `max_concurrent` slots.
std::shared_ptr<ExtendStore> shell_store(const std::string& script, config::ExtendRunType run_type,
                                         std::size_t max_concurrent = 4) {
    // The row is active and uses the shell exec type with no args, so the whole script string is
    // what /bin/sh -c runs; the row starts with no output.
    ExtendState state;
    ExtendRow row;
    row.token = "t";
    row.command = script;
    row.status = RowStatus::active;
    row.exec_type = config::ExtendExecType::Shell;
    row.run_type = run_type;
    row.epoch = 1;
    state.rows.emplace("t", std::move(row));
    auto [sender, receiver] = runtime::make_bounded_queue<Token>(1);
    ExtendSettings settings;
    settings.command_timeout = std::chrono::milliseconds(20000);
    settings.max_concurrent_commands = max_concurrent;
    return std::make_shared<ExtendStore>(std::move(state), nullptr, settings, std::move(sender));
}

// Awaits `count` concurrent ensure_output calls for `t`.
void ensure_concurrently(runtime::Runtime& runtime, std::shared_ptr<ExtendStore> store, int count,
                         bool force) {
    // The coroutine lambda captures nothing and takes store, count and force as parameters, which
    // live in the coroutine frame for the whole run.
    auto done = runtime.block_on(
        [](std::shared_ptr<ExtendStore> store, int count, bool force) -> asio::awaitable<int> {
            runtime::TaskSet<ManagedResult<void>> tasks(co_await asio::this_coro::executor);
            for (int i = 0; i < count; ++i) {
                tasks.spawn(ensure_output(store, "t", force));
            }
            int succeeded = 0;
            // join_next gives an empty result once every task has been joined. A task counts as
            // succeeded only if it completed and ensure_output returned success.
            for (;;) {
                auto joining = tasks.join_next();
                auto finished = co_await std::move(joining);
                if (!finished) {
                    break;
                }
                succeeded += finished->has_value() && finished->value().has_value() ? 1 : 0;
            }
            co_return succeeded;
        }(std::move(store), count, force));
    // Every one of the `count` calls must succeed, not only the one that actually ran.
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, count);
}

std::size_t lines_in(const TempDir& dir, const std::string& name) {
    const auto text = dir.read(name);
    // Each run appends exactly one line, so counting newlines counts runs.
    return static_cast<std::size_t>(std::ranges::count(text, '\n'));
}

// With 32 callers on a row that never ran, the marker shows a single run, and the stored output is
// generation 1 with the script's first line and exit status 0.
TEST(EnsureOutput, ManyReadersOfOneExpiredRowStartExactlyOneRun) {
    TempDir dir;
    const auto marker = (dir.path() / "runs").string();
    auto store =
        shell_store("echo run >> '" + marker + "'; echo out", config::ExtendRunType::RunOnRead);
    auto runtime = runtime::Runtime::create().value();
    ensure_concurrently(*runtime, store, 32, false);
    EXPECT_EQ(lines_in(dir, "runs"), 1u);
    const auto state = store->current();
    const auto& output = state->rows.at("t").output;
    EXPECT_EQ(output.first_line, (snmp::Bytes{'o', 'u', 't'}));
    EXPECT_EQ(output.result, 0);
    EXPECT_EQ(output.generation, 1u);
}

// A call that is not forced leaves the run-on-set row alone. Each forced call runs it, so two
// forced calls give two runs, and the exit status 3 is stored as the result.
TEST(EnsureOutput, ATriggerRunsARunOnSetRowAndAReadNever) {
    TempDir dir;
    const auto marker = (dir.path() / "runs").string();
    auto store =
        shell_store("echo run >> '" + marker + "'; exit 3", config::ExtendRunType::RunOnSet);
    auto runtime = runtime::Runtime::create().value();
    ensure_concurrently(*runtime, store, 1, false);
    EXPECT_EQ(lines_in(dir, "runs"), 0u);
    ensure_concurrently(*runtime, store, 1, true);
    ensure_concurrently(*runtime, store, 1, true);
    EXPECT_EQ(lines_in(dir, "runs"), 2u);
    EXPECT_EQ(store->current()->rows.at("t").output.result, 3);
}

// A shell that signals itself still gets a stored result, which the test expects to be 143.
TEST(EnsureOutput, AFailedRunIsCachedAsResultMinusOne) {
    auto store = shell_store("kill -TERM $$", config::ExtendRunType::RunOnRead);
    auto runtime = runtime::Runtime::create().value();
    ensure_concurrently(*runtime, store, 1, false);
    EXPECT_EQ(store->current()->rows.at("t").output.result, 143);

    // Switches the row to direct execution of a program that does not exist, by replacing the
    // state while holding the store's commit lock.
    auto missing = shell_store("unused", config::ExtendRunType::RunOnRead);
    {
        auto state = *missing->current();
        auto& row = state.rows.at("t");
        row.exec_type = config::ExtendExecType::Exec;
        row.command = "/nonexistent/program";
        const support::MutexLock lock(missing->commit_lock());
        missing->replace_state(std::move(state));
    }
    ensure_concurrently(*runtime, missing, 1, false);
    const auto state = missing->current();
    const auto& output = state->rows.at("t").output;
    // A program that cannot be started is still stored as output, with result -1, a timestamp and
    // generation 1.
    EXPECT_EQ(output.result, -1);
    EXPECT_TRUE(output.updated_at.has_value());
    EXPECT_EQ(output.generation, 1u);
}

} // namespace
} // namespace quarvel::agent::extend
