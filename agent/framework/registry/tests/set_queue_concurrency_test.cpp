/*
 * Runs the registry's queued SET path on a real runtime and checks it against the direct path.
 * `Registered` gives each test a fresh registry with one fake provider serving a writable and a
 * read-only scalar. `queued` starts `queued_set` on a runtime task and passes the outcome through
 * a std::promise, so the plain test thread can block on it. The tests check three things: a commit
 * held inside the provider leaves the single I/O thread free for reads, SETs from many tasks are
 * serialized, and each failure keeps the status and index that `execute_set` gives.
 */
#include <atomic>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/framework/registry/tests/fake_provider.hpp"
#include "agent/framework/registry/tests/sample_objects.hpp"
#include "agent/runtime/tests/support.hpp"

namespace quarvel::agent {
namespace {

using namespace testing;
using runtime::testing::eventually;
using runtime::testing::Gate;
using snmp::ErrorStatus;
using snmp::Oid;
using snmp::Value;
using snmp::VarBind;

// A second scalar beside `knob`; the fixture registers it without the writable flag, so SETs to it
// are refused.
const Oid gauge{1, 3, 6, 1, 4, 1, 99, 3};

// A registry with a writable scalar `knob` and a read-only scalar `gauge`, both of `provider`.
struct Registered {
    Registered() {
        // Values are loaded before the instance list names them, and all of it before the claims
        // are registered.
        provider->set(knob.appended(0), Value::integer(7));
        provider->set(gauge.appended(0), Value::integer(9));
        provider->set_instances({knob.appended(0), gauge.appended(0)});
        // The third argument of `scalar` is what marks `knob` writable; `gauge` is left read-only.
        EXPECT_TRUE(registry.register_claims(
            provider, {scalar(knob, integer, true), scalar(gauge, integer)}));
    }

    ManagedObjectRegistry registry{mib::MibRegistry{}, RegistryLimits{10, 100, 100, 1000, 100}};
    // The provider's name prefixes its journal entries, as in "knob.commit" below.
    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>("knob");
};

asio::awaitable<void> queued(const ManagedObjectRegistry& registry, std::vector<VarBind> bindings,
                             std::promise<ManagedResult<void>>& done) {
    // The SET is created first and awaited after; its outcome goes into the promise because the
    // test thread waits on a future, not a coroutine.
    auto setting = registry.queued_set({}, std::move(bindings));
    done.set_value(co_await std::move(setting));
}

// A GET as a request task makes it: on the task's I/O thread, without suspending.
asio::awaitable<void> read(const ManagedObjectRegistry& registry, Oid oid,
                           std::promise<std::optional<Value>>& value) {
    const RequestContext context;
    // A miss, or any outcome other than Found, is reported as nullopt.
    const auto outcome = registry.snapshot(context)->get(context, oid);
    const auto* found = std::get_if<outcome::Found>(&outcome);
    value.set_value(found ? std::optional(found->binding.value) : std::nullopt);
    co_return;
}

// With one I/O thread, a GET is answered while a SET's commit is held inside the provider: the
// SET waits on a blocking thread, not on the I/O thread.
TEST(SetQueue, ReadsAreAnsweredWhileASetCommits) {
    // Only one I/O thread: if the SET held it, the read spawned below could not run until the
    // commit returned.
    auto runtime = *runtime::Runtime::create({.io_threads = 1, .blocking_threads = 2});
    Registered fixture;
    std::atomic<bool> committing = false;
    Gate release;
    fixture.provider->on_commit = [&] {
        committing = true;
        // The commit blocks here until the test opens the gate, pinning the SET mid-commit.
        release.wait();
    };
    std::promise<ManagedResult<void>> set_done;
    runtime::spawn(runtime->executor(),
                   queued(fixture.registry, {{knob.appended(0), Value::integer(1)}}, set_done));
    // The read is spawned only once the commit is known to be under way, so it overlaps the held
    // commit.
    ASSERT_TRUE(eventually([&] { return committing.load(); }));

    std::promise<std::optional<Value>> answered;
    runtime::spawn(runtime->executor(), read(fixture.registry, gauge.appended(0), answered));
    auto value = answered.get_future();
    const bool in_time =
        value.wait_for(runtime::testing::liveness_bound) == std::future_status::ready;
    // The gate opens before the assertion, so a failed check still lets the blocked commit and the
    // SET finish instead of leaving them stuck.
    release.open();
    ASSERT_TRUE(in_time) << "the read waited behind the SET";
    EXPECT_EQ(value.get(), Value::integer(9));
    EXPECT_TRUE(set_done.get_future().get());
}

// SETs from many tasks run one at a time, each through prepare, commit and after_commit before
// the next prepares (the fake provider's record of prepares is unlocked: an overlap is a race).
TEST(SetQueue, SetsFromManyTasksRunOneAtATime) {
    auto runtime = *runtime::Runtime::create({.io_threads = 4, .blocking_threads = 4});
    Journal journal;
    ManagedObjectRegistry registry{mib::MibRegistry{}, RegistryLimits{10, 100, 100, 1000, 100}};
    const auto provider = std::make_shared<FakeProvider>("knob", &journal);
    provider->set_instances({knob.appended(0)});
    ASSERT_TRUE(registry.register_claims(
        provider, {scalar(knob, make_syntax(mib::BaseSyntax::Integer, "Integer32"), true)}));
    std::atomic<int> inside = 0;
    std::atomic<int> overlaps = 0;
    provider->on_commit = [&] {
        // fetch_add returns the prior count, so non-zero means another commit was already inside.
        if (inside.fetch_add(1) != 0) {
            ++overlaps;
        }
        // Yielding widens the window in which an overlapping commit would be caught.
        std::this_thread::yield();
        inside.fetch_sub(1);
    };

    constexpr int sets = 32;
    std::vector<std::promise<ManagedResult<void>>> done(sets);
    for (int i = 0; i < sets; ++i) {
        runtime::spawn(runtime->executor(),
                       queued(registry, {{knob.appended(0), Value::integer(i)}}, done[i]));
    }
    for (auto& one : done) {
        EXPECT_TRUE(one.get_future().get());
    }
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(provider->prepared().size(), std::size_t{sets});
    ASSERT_EQ(journal.calls.size(), std::size_t{2 * sets});
    for (std::size_t i = 0; i < journal.calls.size(); ++i) {
        // Strict alternation of commit then after_commit over 64 entries from 32 SETs shows that
        // no SET began committing before the previous one's after_commit.
        EXPECT_EQ(journal.calls[i], i % 2 == 0 ? "knob.commit" : "knob.after_commit");
    }
}

struct OutcomeCase {
    const char* name;
    std::vector<VarBind> bindings;
    bool commit_fails;
    ErrorStatus status;
    // The 1-based position of the binding the failure is reported at.
    std::uint32_t index;
};

// The queued SET answers exactly as the registry's SET: the same status at the same index.
TEST(SetQueue, FailuresKeepTheirStatusAndIndex) {
    const VarBind write{knob.appended(0), Value::integer(1)};
    // The empty list fails with WrongValue at index 1; the rest fail at the binding that breaks
    // the rule, which is index 2 where a valid write comes first.
    const std::vector<OutcomeCase> cases{
        {"empty", {}, false, ErrorStatus::WrongValue, 1},
        {"unmanaged",
         {write, {Oid{1, 3, 6, 1, 4, 1, 98, 0}, Value::integer(1)}},
         false,
         ErrorStatus::NoCreation,
         2},
        {"read-only",
         {write, {gauge.appended(0), Value::integer(1)}},
         false,
         ErrorStatus::NotWritable,
         2},
        {"wrong type",
         {{knob.appended(0), Value::octet_string("x")}},
         false,
         ErrorStatus::WrongType,
         1},
        {"commit fails", {write}, true, ErrorStatus::CommitFailed, 1},
    };
    auto runtime = *runtime::Runtime::create({.io_threads = 2, .blocking_threads = 2});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case keeps one case's provider settings and state out of the next.
        Registered fixture;
        fixture.provider->failures.commit = c.commit_fails;
        std::promise<ManagedResult<void>> done;
        runtime::spawn(runtime->executor(), queued(fixture.registry, c.bindings, done));
        const auto queued_outcome = done.get_future().get();
        ASSERT_FALSE(queued_outcome);
        EXPECT_EQ(queued_outcome.error().error_status(), c.status);
        EXPECT_EQ(queued_outcome.error().set_index(), c.index);
        // The same bindings sent through the direct `execute_set` must give an equal result.
        EXPECT_EQ(queued_outcome, fixture.registry.execute_set({}, c.bindings));
    }
}

} // namespace
} // namespace quarvel::agent
