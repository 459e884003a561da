// Access decisions run against whole states while a writer swaps them: every answer matches one
// of the two installed states, never a mixture.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/security/vacm/vacm_access.hpp"
#include "agent/security/vacm/vacm_store.hpp"

namespace quarvel::agent::vacm {
namespace {

// Each round installs one state, so 500 swaps alternate between open and closed and the readers
// meet both many times.
constexpr int rounds = 500;

// Used for odd versions: alice under model 3 maps to group ops, whose row with empty prefix reads
// view all, which includes subtree 1, so reading 1.3 is allowed.
VacmState open_state(std::uint64_t version) {
    using enum StorageType;
    using enum RowStatus;
    VacmState state;
    state.version = version;
    state.security_to_group[{3, "alice"}] = {"ops", non_volatile, active, false};
    state.access[{"ops", "", 3, 1}] = {"all", "", "", 2, non_volatile, active, false};
    state.view_families[{"all", snmp::Oid{1}}] = {{}, non_volatile, active, true, false};
    return state;
}

TEST(StateSwap, VacmReadersSeeWholeStates) {
    auto store = VacmStore::create({}, {}, {}, nullptr).value();
    VacmAccessPolicy policy(store);
    RequestContext context;
    context.security_name = "alice";
    context.security_model = 3;
    std::atomic<bool> done = false;
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                auto state = store->current();
                bool allowed = access_allowed(*state, context, snmp::Oid{1, 3}, AccessKind::Read);
                // The decision and the expected answer both come from the one state pointer
                // fetched above, so a reader that mixed two states would see an odd version
                // refused or an even one allowed.
                EXPECT_EQ(allowed, state->version % 2 == 1);
                // Its answer is not checked; the call only makes the policy fetch the current
                // state while the writer swaps.
                policy.allows(context, snmp::Oid{1, 3}, AccessKind::Read);
            }
        });
    }
    for (int i = 1; i <= rounds; ++i) {
        VacmState closed;
        closed.version = i;
        const support::MutexLock lock(store->commit_lock());
        // Even rounds install an empty state that refuses everything; every swap happens under the
        // store's commit lock.
        store->replace_state(i % 2 == 1 ? open_state(i) : closed);
    }
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
}

} // namespace
} // namespace quarvel::agent::vacm
