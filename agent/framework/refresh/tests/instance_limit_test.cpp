/*
 * Tests how the registry holds refreshed groups to instance limits as RefreshedTable publishes to
 * it. A group of two scalars around two one-column tables is published step by step, and after
 * each step the test checks the log lines added, which rows a registry snapshot finds, and the
 * size of the table the group serves. Over a limit the registry cuts the largest table first and
 * keeps scalars whole. A limit shared between providers cuts a publication to the room the others
 * leave, and a group whose scalars alone do not fit is refused.
 */
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/core/tests/log_capture.hpp"
#include "agent/framework/refresh/tests/refreshed_group.hpp"
#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/tests/sample_objects.hpp"

namespace quarvel::agent {
namespace {

using snmp::Oid;
using snmp::Value;
using testing::column;
using testing::integer;
using testing::scalar;
using testing::table_base;
using testing::table_counter;

// The two one-column tables under table_base; table_counter and last are the scalars around them.
const Oid big_column = table_base.appended({2, 1, 2});
const Oid small_column = table_base.appended({3, 1, 2});
const Oid last = table_base.appended(4);

// The claims of the sampled group: the two scalars and the two columns.
std::vector<ObjectClaim> claims() {
    return {scalar(table_counter, integer), column(big_column, integer),
            column(small_column, integer), scalar(last, integer)};
}

// Both scalars, `big` rows of the big table and `small` of the small one, rows added last first.
SnapshotTable sample(std::uint32_t big, std::uint32_t small) {
    std::vector<std::pair<Oid, Value>> instances;
    instances.emplace_back(table_counter.appended(0), Value::integer(1));
    instances.emplace_back(last.appended(0), Value::integer(2));
    // Rows go in from the highest down, so rows 1 to n being found after a cut shows the cut keeps
    // the lowest OIDs, not the first inserted.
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

const std::string warn = "WARN  quarvel_snmp_agent::managed_object - ";
const std::string info = "INFO  quarvel_snmp_agent::managed_object - ";

// The expected warn line when provider refreshed has a table cut under its limit of 6.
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

// The lines `log` kept after the first `seen`, which then counts them all.
std::vector<std::string> logged_since(const testing::LogCapture& log, std::size_t& seen) {
    const auto lines = log.lines();
    // The min keeps the slice in range if the capture holds fewer lines than were counted.
    const auto first = std::min(seen, lines.size());
    seen = lines.size();
    return {lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end()};
}

// One publication of the first test: the rows sampled, the rows a snapshot should then find, and
// the log lines it should add.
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
    // In the first step 2 scalars plus 5 and 2 rows make 9, over 6, so the big table keeps rows 1
    // and 2 for 2 + 2 + 2 = 6. At 4 and 4 the big table alone drops to 0 rows; at 1 and 9 the
    // small one keeps 3.
    const Step steps[] = {
        {"registered_over_the_limit", 5, 2, 2, 2, {cut_line(big_table, 2, 5)}},
        {"still_over_the_limit", 6, 2, 2, 2, {}},
        {"fits_again", 2, 2, 2, 2, {whole_line(big_table)}},
        {"both_tables_cut", 4, 4, 0, 4, {cut_line(big_table, 0, 4)}},
        {"the_other_table_cut", 1, 9, 1, 3, {cut_line(small_table, 3, 9), whole_line(big_table)}},
        {"fits", 0, 0, 0, 0, {whole_line(small_table)}},
    };
    const testing::LogCapture log(log::Level::Info);
    // The third limit is the per-provider instance limit, 6 here, as the expected log lines name
    // it.
    ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{10, 100, 6, 100, 100});
    const auto group =
        std::make_shared<testing::RefreshedGroup>(sample(steps[0].big, steps[0].small));
    auto handle = registry.register_claims(group, claims());
    ASSERT_TRUE(handle) << handle.error().to_string();
    // Registration counts as the first publication: set_registration serves the table the registry
    // made of the initial sample.
    group->tables.set_registration(std::move(*handle));

    std::size_t logged = 0;
    for (const auto& step : steps) {
        // The first step was published by registering, so only later steps publish.
        if (&step != &steps[0]) {
            const auto published = group->tables.publish(sample(step.big, step.small));
            ASSERT_TRUE(published) << step.label << ": " << published.error().to_string();
        }
        EXPECT_EQ(logged_since(log, logged), step.logged) << step.label;

        const RequestContext context;
        const auto snapshot = *registry.snapshot(context);
        for (const auto& oid : {table_counter.appended(0), last.appended(0)}) {
            EXPECT_TRUE(std::holds_alternative<outcome::Found>(snapshot.get(context, oid)))
                << step.label << ": scalars are never cut";
        }
        for (const auto& [object, rows, served] :
             {std::tuple{big_column, step.big, step.big_served},
              std::tuple{small_column, step.small, step.small_served}}) {
            // Rows up to the sampled count are probed; only the first `served` of them should be
            // found.
            for (std::uint32_t row = 1; row <= rows; ++row) {
                const auto got = snapshot.get(context, object.appended(row));
                EXPECT_EQ(std::holds_alternative<outcome::Found>(got), row <= served)
                    << step.label << " " << object << " row " << row;
            }
        }
        // The group serves the registry's cut table, not its sample: 2 scalars plus the served
        // rows, 6 in the first step.
        EXPECT_EQ(group->tables.published_table()->size(), 2 + step.big_served + step.small_served)
            << step.label;
    }
}

// A step of two groups sharing a registry of 14 instances, each group limited to 10: "first"
// serves one table, "refreshed" the sample's two tables around its two scalars.
struct SharedStep {
    std::string label;
    // The rows "first" publishes; none when "refreshed" publishes `sample`, its big and small rows.
    std::optional<std::uint32_t> first;
    std::pair<std::uint32_t, std::uint32_t> sample;
    // Rows served afterwards: of "first", of the big table and of the small table.
    std::array<std::uint32_t, 3> served;
    std::vector<std::string> logged;
};

constexpr const char* first_table = ".1.3.6.1.4.1.99999.1";

std::string cut(const char* provider, const char* limit, const char* table, std::size_t kept,
                std::size_t instances) {
    return fmt::format(
        "{}provider {} is over {}: table {} is served cut to its first {} of {} instances", warn,
        provider, limit, table, kept, instances);
}
std::string whole(const char* provider, const char* limit, const char* table) {
    return fmt::format("{}provider {} fits {} again: table {} is served whole", info, provider,
                       limit, table);
}

// A group publishing into a registry the other group fills is cut to the room left, its largest
// table first, and served whole again once the room is there; the provider's own limit still
// holds it where it is the lower one. The registrations are the first publications.
TEST(InstanceLimit, APublicationIsCutToTheRoomTheOtherProvidersLeave) {
    // The lines name the shared limit and the per-provider one apart, so each cut and whole line
    // shows which limit acted.
    constexpr auto shared = "the managed instance limit 14";
    constexpr auto own = "its instance limit 10";
    const auto* refreshed = "refreshed";
    // At refreshed_registers_cut, first holds 6 of the 14, leaving 8: 2 scalars + 3 + 6 = 11, so
    // the 6-row small table is cut to 3. At refreshed_cut_in_both_tables, first holds 10, leaving
    // 4: the small table goes to 0 and the big one to 2.
    const SharedStep steps[] = {
        {"first_registers", 6, {}, {6, 0, 0}, {}},
        {"refreshed_registers_cut",
         {},
         {3, 6},
         {6, 3, 3},
         {cut(refreshed, shared, small_table, 3, 6)}},
        {"still_over", {}, {3, 5}, {6, 3, 3}, {}},
        {"first_shrinks", 2, {}, {2, 3, 3}, {}},
        {"refreshed_whole_again", {}, {3, 5}, {2, 3, 5}, {whole(refreshed, shared, small_table)}},
        {"first_grows_into_a_full_registry",
         5,
         {},
         {4, 3, 5},
         {cut("first", shared, first_table, 4, 5)}},
        {"refreshed_shrinks", {}, {0, 0}, {4, 0, 0}, {}},
        {"first_whole_again", 5, {}, {5, 0, 0}, {whole("first", shared, first_table)}},
        {"first_over_its_own_limit", 12, {}, {10, 0, 0}, {cut("first", own, first_table, 10, 12)}},
        {"refreshed_cut_in_both_tables",
         {},
         {3, 5},
         {10, 2, 0},
         {cut(refreshed, shared, small_table, 0, 5), cut(refreshed, shared, big_table, 2, 3)}},
        {"first_fits_its_own_limit_again", 3, {}, {3, 2, 0}, {whole("first", own, first_table)}},
    };
    const testing::LogCapture log(log::Level::Info);
    // The fourth limit is the managed limit all providers share, 14 here; the third is the
    // per-provider one, 10.
    ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{10, 100, 10, 14, 100});
    // Builds first's table of `count` rows; the checks below probe them under
    // testing::refreshed_column.
    const auto first_rows = [](std::uint32_t count) {
        std::vector<testing::Row> rows;
        for (std::uint32_t row = 1; row <= count; ++row) {
            rows.push_back({row, static_cast<std::int32_t>(row)});
        }
        return testing::rows(rows);
    };
    std::shared_ptr<testing::RefreshedGroup> first;
    std::shared_ptr<testing::RefreshedGroup> second;

    std::size_t logged = 0;
    for (const auto& step : steps) {
        const auto [big, small] = step.sample;
        // A group registers on the first step that names it and is published to on later steps, so
        // each registration is also that group's first publication.
        if (step.first && !first) {
            first = std::make_shared<testing::RefreshedGroup>(first_rows(*step.first), "first");
            ASSERT_TRUE(first->register_with(registry, first)) << step.label;
        } else if (!step.first && !second) {
            second = std::make_shared<testing::RefreshedGroup>(sample(big, small));
            auto handle = registry.register_claims(second, claims());
            ASSERT_TRUE(handle) << step.label << ": " << handle.error().to_string();
            second->tables.set_registration(std::move(*handle));
        } else {
            const auto published = step.first ? first->tables.publish(first_rows(*step.first))
                                              : second->tables.publish(sample(big, small));
            ASSERT_TRUE(published) << step.label << ": " << published.error().to_string();
        }
        EXPECT_EQ(logged_since(log, logged), step.logged) << step.label;

        const RequestContext context;
        const auto snapshot = *registry.snapshot(context);
        const Oid objects[] = {testing::refreshed_column, big_column, small_column};
        // Until refreshed registers, only first's column is probed.
        for (std::size_t object = 0; object < (second ? 3 : 1); ++object) {
            const auto served = step.served[object];
            // Probing one row past `served` checks that the cut ends exactly there.
            for (std::uint32_t row = 1; row <= served + 1; ++row) {
                const auto got = snapshot.get(context, objects[object].appended(row));
                EXPECT_EQ(std::holds_alternative<outcome::Found>(got), row <= served)
                    << step.label << " " << objects[object] << " row " << row;
            }
        }
        // first exists from the first step on, so it is always checked.
        EXPECT_EQ(first->tables.published_table()->size(), step.served[0]) << step.label;
        if (second) {
            EXPECT_EQ(second->tables.published_table()->size(), 2 + step.served[1] + step.served[2])
                << step.label;
        }
    }
}

// A group whose scalars alone find no room keeps what it served, and says so.
TEST(InstanceLimit, AGroupWhoseScalarsFindNoRoomKeepsItsTableWithAWarnLine) {
    // first's 4 rows fill the shared limit of 4 before the second group registers with an empty
    // table.
    const testing::LogCapture log;
    ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{10, 100, 100, 4, 100});
    const auto first = std::make_shared<testing::RefreshedGroup>(
        testing::rows(std::vector<testing::Row>{{1, 1}, {2, 2}, {3, 3}, {4, 4}}), "first");
    ASSERT_TRUE(first->register_with(registry, first));
    const auto second = std::make_shared<testing::RefreshedGroup>(SnapshotTable{});
    auto handle = registry.register_claims(second, claims());
    ASSERT_TRUE(handle) << handle.error().to_string();
    second->tables.set_registration(std::move(*handle));

    // Even sample(0, 0) holds 2 scalars, and scalars are never cut, so no cut fits into the 0
    // rooms left and the whole publication is refused.
    const auto refused = second->tables.publish(sample(0, 0));
    ASSERT_FALSE(refused);
    const auto error = "managed-object limit exceeded: managed instance limit 4 exceeded by "
                       "provider refreshed";
    EXPECT_EQ(refused.error().to_string(), error);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{fmt::format(
                  "{}{}: the provider keeps serving its previous instances", warn, error)});
    // The refused publication leaves the empty table from registration served.
    EXPECT_EQ(second->tables.published_table()->size(), 0u);
}

// With a per-provider limit of 1 the two scalars cannot fit even at registration, so
// register_claims itself fails.
TEST(InstanceLimit, ScalarsOverTheLimitAreRefusedNamingTheProvider) {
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
