/*
 * Stresses publication of the registry's instance index. Four readers each walk the column from
 * their own snapshot, while one thread republishes the rows in a loop and another runs SETs whose
 * commit republishes them too. Each publication holds exactly 50 rows of a single generation, so a
 * walk that counts other than 50 rows, or mixes rows from both halves, shows it saw a partial
 * publication.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/framework/registry/tests/fake_provider.hpp"
#include "agent/framework/registry/tests/sample_objects.hpp"

namespace quarvel::agent {
namespace {

using namespace testing;
using snmp::Oid;
using snmp::Value;

// The column whose rows swap between generations. Every walk starts here and stops at the first
// OID outside it.
const Oid rows{1, 3, 6, 1, 4, 1, 99, 1, 1, 2};
// Each generation has this many rows, and row numbers at or below it belong to the first
// generation.
constexpr std::uint32_t half = 50;

// Rows 1..50 or rows 51..100.
std::vector<Oid> generation(bool second, bool with_knob) {
    std::vector<Oid> out;
    for (std::uint32_t row = 1; row <= half; ++row) {
        out.push_back(rows.appended(second ? row + half : row));
    }
    if (with_knob) {
        out.push_back(knob.appended(0));
    }
    return out;
}

// Readers walk their own snapshots while one thread republishes the table's rows and another
// runs SETs whose commit republishes them too: every walk sees exactly one generation.
TEST(RegistryConcurrency, WalksSeeWholePublicationsWhileRefreshAndSetRun) {
    ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{10, 100, 1000, 10000, 1000});
    const auto provider = std::make_shared<FakeProvider>("rows");
    // Values exist for all 100 rows, so a row of either generation reads as Found whichever
    // publication a reader holds.
    for (std::uint32_t row = 1; row <= 2 * half; ++row) {
        provider->set(rows.appended(row), Value::integer(static_cast<std::int32_t>(row)));
    }
    provider->set(knob.appended(0), Value::integer(0));
    provider->set_instances(generation(false, true));
    auto handle =
        registry.register_claims(provider, {column(rows, integer), scalar(knob, integer, true)});
    ASSERT_TRUE(handle);

    std::atomic<bool> second = false;
    // Toggles the generation and republishes it. The refresher and each SET commit both call this,
    // so two republishers race.
    const auto flip = [&] {
        second = !second;
        provider->set_instances(generation(second, true));
        return handle->refresh_instances();
    };
    // Every SET commit republishes the rows, so the setter also builds publications while the
    // readers walk.
    provider->on_commit = [&] {
        ASSERT_TRUE(flip());
    };

    std::atomic<bool> stop = false;
    std::atomic<int> inconsistent = 0;
    std::vector<std::jthread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            const RequestContext context;
            for (int walk = 0; walk < 200; ++walk) {
                const auto snapshot = *registry.snapshot(context);
                // Each walk starts with the full candidate budget of its own snapshot.
                std::size_t budget = snapshot.traversal_candidate_limit();
                std::uint32_t low = 0;
                std::uint32_t high = 0;
                std::size_t found = 0;
                Oid at = rows;
                for (;;) {
                    const auto next = snapshot.get_next_with_budget(context, at, budget);
                    const auto* hit = std::get_if<outcome::Found>(&next);
                    // A walk ends at its first non-Found outcome or at the first OID past the
                    // column.
                    if (hit == nullptr || !hit->binding.name.starts_with(rows)) {
                        break;
                    }
                    at = hit->binding.name;
                    (at.back() <= half ? low : high) += 1;
                    ++found;
                }
                // A whole publication yields 50 rows that are all low or all high. Any other
                // count, or a mix of the two, is counted as inconsistent.
                if (found != half || (low != 0 && high != 0)) {
                    ++inconsistent;
                }
            }
        });
    }
    std::jthread refresher([&] {
        while (!stop) {
            ASSERT_TRUE(flip());
        }
    });
    std::jthread setter([&] {
        const RequestContext context;
        const snmp::VarBind binding{knob.appended(0), Value::integer(1)};
        while (!stop) {
            ASSERT_TRUE(registry.execute_set(context, std::span(&binding, 1)));
        }
    });
    // Destroying the jthreads joins the readers, so stop is set only after every walk has run. The
    // refresher and setter therefore keep publishing for the whole time.
    readers.clear();
    stop = true;
    refresher.join();
    setter.join();
    EXPECT_EQ(inconsistent, 0);
}

} // namespace
} // namespace quarvel::agent
