/*
 * Registers a group of two scalars and two one-column tables under a per-provider instance limit
 * of 6. It then publishes a series of samples and checks which rows the registry and the group's
 * own table serve after each one. Each step compares only the log lines added since the previous
 * step, so a step expects exactly the warnings and infos its own publish caused. A second test
 * shows that scalars alone over the limit make registration fail instead of being cut.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/core/tests/log_capture.hpp"
#include "agent/framework/index_snapshot.hpp"
#include "refreshed_group.hpp"
#include "sample_objects.hpp"

namespace quarvel::agent {
namespace {

using snmp::Oid;
using snmp::Value;
using testing::column;
using testing::integer;
using testing::scalar;
using testing::table_base;
using testing::table_counter;

// The two columns sit under different subtrees of table_base, which is why the log lines name two
// separate tables.
const Oid big_column = table_base.appended({2, 1, 2});
const Oid small_column = table_base.appended({3, 1, 2});
const Oid last = table_base.appended(4);

std::vector<ObjectClaim> claims() {
    return {scalar(table_counter, integer), column(big_column, integer),
            column(small_column, integer), scalar(last, integer)};
}

// Both scalars, `big` rows of the big table and `small` of the small one, rows added last first.
SnapshotTable sample(std::uint32_t big, std::uint32_t small) {
    // The loops count down and stop after row 1, so a count of 0 adds no rows.
    std::vector<std::pair<Oid, Value>> instances;
    instances.emplace_back(table_counter.appended(0), Value::integer(1));
    instances.emplace_back(last.appended(0), Value::integer(2));
    for (std::uint32_t row = big; row >= 1; --row) {
        instances.emplace_back(big_column.appended(row),
                               Value::integer(static_cast<std::int32_t>(row)));
    }
    for (std::uint32_t row = small; row >= 1; --row) {
        instances.emplace_back(small_column.appended(row),
                               Value::integer(static_cast<std::int32_t>(row)));
    }
    return testing::written(claims(), instances);
}

// Prefixes of the text LogCapture records for warning and info lines.
const std::string warn = "WARN  quarvel_snmp_agent::managed_object - ";
const std::string info = "INFO  quarvel_snmp_agent::managed_object - ";

// The line logged when a table starts being cut or the cut moves to it. kept is the number of rows
// still served.
std::string cut_line(const char* table, std::size_t kept, std::size_t instances) {
    return fmt::format(
        "{}provider refreshed is over its instance limit 6: table {} is served cut to "
        "its first {} of {} instances",
        warn, table, kept, instances);
}
std::string whole_line(const char* table) {
    return fmt::format(
        "{}provider refreshed fits its instance limit 6 again: table {} is served whole", info,
        table);
}
constexpr const char* big_table = ".1.3.6.1.4.1.99.1.2";
constexpr const char* small_table = ".1.3.6.1.4.1.99.1.3";

struct Step {
    std::string label;
    std::uint32_t big;
    std::uint32_t small;
    // Rows served afterwards.
    std::uint32_t big_served;
    std::uint32_t small_served;
    std::vector<std::string> logged;
};

// With a limit of 6 instances, a group of two scalars around two one-column tables registers over
// the limit and refreshes through cuts that start, hold, move and end.
TEST(InstanceLimit, CutsTheLargestTablesAndLogsWhereCutsStartAndEnd) {
    // The two scalars take 2 of the 6 instances, leaving 4 for rows. So 5+2 rows serve 2+2, 4+4
    // serve 0+4 and 1+9 serve 1+3, each a total of 6. Step two keeps the big table cut at 2 and
    // logs nothing. Step five logs the new cut before the old cut ending.
    const Step steps[] = {
        {"registered_over_the_limit", 5, 2, 2, 2, {cut_line(big_table, 2, 5)}},
        {"still_over_the_limit", 6, 2, 2, 2, {}},
        {"fits_again", 2, 2, 2, 2, {whole_line(big_table)}},
        {"both_tables_cut", 4, 4, 0, 4, {cut_line(big_table, 0, 4)}},
        {"the_other_table_cut", 1, 9, 1, 3, {cut_line(small_table, 3, 9), whole_line(big_table)}},
        {"fits", 0, 0, 0, 0, {whole_line(small_table)}},
    };
    const testing::LogCapture log(log::Level::Info);
    // The third limit is the per-provider instance limit, which the expected log lines name as 6.
    ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{10, 100, 6, 100, 100});
    const auto group =
        std::make_shared<testing::RefreshedGroup>(sample(steps[0].big, steps[0].small));
    auto handle = registry.register_claims(group, claims());
    ASSERT_TRUE(handle) << handle.error().to_string();
    group->table.set_registration(std::move(*handle));

    std::size_t logged = 0;
    for (const auto& step : steps) {
        // The first step's sample is the one the group registered with, so only later steps
        // publish.
        if (&step != &steps[0]) {
            const auto published = group->table.publish(sample(step.big, step.small));
            ASSERT_TRUE(published) << step.label << ": " << published.error().to_string();
        }
        const auto lines = log.lines();
        // logged counts the lines already checked, so this slice holds only this step's lines.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(logged),
                                           lines.end()),
                  step.logged)
            << step.label;
        logged = lines.size();

        const RequestContext context;
        const auto snapshot = *registry.snapshot(context);
        for (const auto& oid : {table_counter.appended(0), last.appended(0)}) {
            EXPECT_TRUE(std::holds_alternative<outcome::Found>(snapshot.get(context, oid)))
                << step.label << ": scalars are never cut";
        }
        for (const auto& [object, rows, served] :
             {std::tuple{big_column, step.big, step.big_served},
              std::tuple{small_column, step.small, step.small_served}}) {
            // A cut keeps the lowest row indices: row r is found exactly when r is within the
            // served count.
            for (std::uint32_t row = 1; row <= rows; ++row) {
                const auto got = snapshot.get(context, object.appended(row));
                EXPECT_EQ(std::holds_alternative<outcome::Found>(got), row <= served)
                    << step.label << " " << object << " row " << row;
            }
        }
        // The group's current table holds the same instances the registry serves: the two scalars
        // plus the served rows.
        EXPECT_EQ(group->table.current()->size(), 2 + step.big_served + step.small_served)
            << step.label;
    }
}

TEST(InstanceLimit, ScalarsOverTheLimitAreRefusedNamingTheProvider) {
    // With a limit of 1, the two scalars of sample(0, 0) already exceed it. Since scalars are not
    // cut, the registration itself is refused.
    ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{10, 100, 1, 100, 100});
    const auto group = std::make_shared<testing::RefreshedGroup>(sample(0, 0));
    const auto handle = registry.register_claims(group, claims());
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error().to_string(),
              "managed-object limit exceeded: provider instance limit 1 exceeded by provider "
              "refreshed");
}

} // namespace
} // namespace quarvel::agent
