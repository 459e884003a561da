// User lookups run against whole states while a writer swaps them: every user found is whole.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/security/usm/tests/usm_user_fixture.hpp"
#include "agent/security/usm/usm_user_store.hpp"

namespace quarvel::agent::usm {
namespace {

// Number of state swaps the writer makes while the readers look up.
constexpr int rounds = 500;

// Four readers look up "admin" nonstop while the writer alternates between an empty state and the
// snapshot that holds admin; a lookup may miss the user, but any user found must carry its keys.
TEST(StateSwap, UserLookupsRunWhileStatesAreReplaced) {
    auto store = UsmUserStore::create(testing::engine_id,
                                      std::vector{testing::auth_user("admin", "admin-password")},
                                      {}, {}, nullptr, false)
                     .value();
    auto with_admin = store->snapshot().value();
    std::atomic<bool> done = false;
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                auto user = store->active_user("admin");
                EXPECT_TRUE(!user || user->keys.has_value());
            }
        });
    }
    for (int i = 0; i < rounds; ++i) {
        const support::MutexLock lock(store->commit_lock());
        // Even rounds install an empty state and odd ones the admin snapshot: 250 of each over 500
        // rounds.
        store->replace_state(i % 2 == 0 ? UsmUserState{} : with_admin);
    }
    // Readers stop only after the last swap; they are joined before store and done go out of
    // scope.
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
}

} // namespace
} // namespace quarvel::agent::usm
