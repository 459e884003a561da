// Request tasks read and walk the VACM tables while SETs create and destroy rows: every walk
// ascends without failures, and a row's group name is never seen without its status.

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/security/vacm/tests/vacm_table_fixture.hpp"

namespace quarvel::agent::vacm {
namespace {

using namespace testing;

constexpr int set_rounds = 200;

TEST(VacmTableConcurrency, WalksStayOrderedWhileSetsCommit) {
    ManagedObjectRegistry registry(agent::testing::load_mibs(),
                                   {16, 4096, 250000, 1000000, 1000000});
    // The provider receives the registration the registry returned for it before any request runs;
    // value() stops the test if registration failed.
    auto provider = fixture_provider(fixture_store(nullptr));
    provider->set_registration(registry.register_provider(provider).value());

    // Carol's USM mapping (model 3): column 3 is the group name, column 5 the row status; neither
    // exists until the first SET creates the row.
    const auto group = mapping(3, 3, "carol");
    const auto status = mapping(5, 3, "carol");
    std::atomic<bool> done = false;
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                const auto oids = provider->instance_oids().value();
                // instance_oids() must be sorted for binary_search; both present or both absent
                // means no reader sees a half-built row.
                EXPECT_EQ(std::ranges::binary_search(oids, group),
                          std::ranges::binary_search(oids, status));
                auto snapshot = registry.snapshot({}).value();
                // Each walk restarts at the VACM MIB root, 1.3.6.1.6.3.16, on a fresh registry
                // snapshot.
                snmp::Oid cursor{1, 3, 6, 1, 6, 3, 16};
                std::size_t budget = 1000;
                for (;;) {
                    auto next = snapshot.get_next_with_budget({}, cursor, budget);
                    ASSERT_FALSE(std::holds_alternative<outcome::Failed>(next));
                    const auto* found = std::get_if<outcome::Found>(&next);
                    if (found == nullptr) {
                        break;
                    }
                    ASSERT_LT(cursor, found->binding.name);
                    cursor = found->binding.name;
                }
            }
        });
    }
    for (int i = 0; i < set_rounds; ++i) {
        // Even rounds send createAndGo (4) with the group, odd rounds destroy (6); with 200 rounds
        // the last SET destroys the row.
        const std::vector<snmp::VarBind> create{integer(status, 4), text(group, "ops")};
        const std::vector<snmp::VarBind> destroy{integer(status, 6)};
        ASSERT_TRUE(registry.execute_set({}, i % 2 == 0 ? create : destroy));
    }
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
}

} // namespace
} // namespace quarvel::agent::vacm
