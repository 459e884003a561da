#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/framework/registry/snapshot_provider.hpp"
#include "agent/framework/registry/tests/fake_provider.hpp"

namespace quarvel::agent {
namespace {

using snmp::Oid;
using snmp::Value;

// Every instance of one state holds the state's number.
struct Numbered {
    std::int32_t number = 0;
};

ManagedResult<SnapshotTable> build(const Numbered& state) {
    static const auto layout = std::make_shared<const InstanceLayout>(std::vector{
        testing::column(Oid{1}, testing::make_syntax(mib::BaseSyntax::Integer, "Integer32"))});
    SnapshotTable::Writer writer(layout);
    for (std::uint32_t row = 1; row <= 20; ++row) {
        writer.add(Oid{1, row}, Value::integer(state.number));
    }
    return std::move(writer).build();
}

// Readers take the table of whatever state is current while a writer publishes new states: the
// table each reader gets is the one built from the very state it passed, whole.
TEST(StateSnapshotsConcurrency, ReadersSeeWholeTablesWhileStatesArePublished) {
    Publisher<Numbered> states(Numbered{0});
    StateSnapshots<Numbered> snapshots;
    std::atomic<bool> stop = false;
    std::atomic<int> torn = 0;
    std::vector<std::jthread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            for (int read = 0; read < 2000; ++read) {
                const auto state = states.current();
                const auto table = snapshots.table_of(state, build);
                ASSERT_TRUE(table);
                for (const auto& oid : (*table)->oids()) {
                    if (*(*table)->find(oid) != Value::integer(state->number)) {
                        ++torn;
                    }
                }
            }
        });
    }
    std::jthread writer([&] {
        for (std::int32_t number = 1; !stop; ++number) {
            states.replace(Numbered{number});
        }
    });
    readers.clear();
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
} // namespace quarvel::agent
