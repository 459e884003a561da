/*
 * Checks that a SnapshotTable written from a small MIB layout answers find, locate and position
 * exactly as a std::map of the same instances does. It also checks that a registry serving that
 * table beside a listed provider answers GET and GETNEXT as one ordered map of both. The layout
 * has two scalars around a table whose columns share one OBJECT IDENTIFIER index, so instance
 * suffixes differ in length, plus an empty table. published_instances is the reference most tests
 * compare against, and probes() gives the table and the registry the same OIDs: present, absent,
 * prefixes and extensions.
 */
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/framework/refresh/tests/refreshed_group.hpp"
#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/framework/registry/tests/sample_objects.hpp"
#include "agent/framework/table/snapshot_table.hpp"

namespace quarvel::agent {
namespace {

using snmp::Oid;
using snmp::Value;
using testing::column;
using testing::integer;
using testing::oids_of;
using testing::scalar;
using testing::table_base;

// The scalars sit at table_base.1 and table_base.3, so one instance sorts before every table
// instance and one after them.
const Oid first_scalar = table_base.appended(1);
// A table indexed by one OBJECT IDENTIFIER: its suffixes have any length.
const Oid entry = table_base.appended({2, 1});
const Oid last_scalar = table_base.appended(3);
// A table with no rows.
const Oid empty_column = table_base.appended({4, 1, 1});

// Each claim is a column of entry with the same single OBJECT IDENTIFIER index, so entry.2,
// entry.3, entry.4 and entry.5 share rows keyed by the same suffixes.
ObjectClaim oid_indexed(std::uint32_t number) {
    auto claim = column(entry.appended(number), integer);
    mib::Syntax index;
    index.type_text = "OBJECT IDENTIFIER";
    index.base = mib::BaseSyntax::ObjectIdentifier;
    claim.indexes = std::make_shared<const std::vector<table::TableIndex>>(
        1, table::TableIndex{"index", index, false, mib::BaseSyntax::ObjectIdentifier});
    return claim;
}

// The suffix of an OBJECT IDENTIFIER index of `arcs` arcs.
std::vector<std::uint32_t> row(std::uint32_t arcs, std::uint32_t last) {
    // The first arc is the index length, then the index arcs: row(2, 1) gives {2, 1, 1}, and
    // entry.2 of 11 arcs plus these 3 makes an instance of 14.
    std::vector<std::uint32_t> suffix{arcs};
    for (std::uint32_t i = 1; i < arcs; ++i) {
        suffix.push_back(1);
    }
    suffix.push_back(last);
    return suffix;
}

// Instances of 14, 15 and 128 arcs under the columns entry.2 and entry.3.
const auto row14 = row(2, 1);
const auto row15 = row(3, 1);
// 117 arcs, the length 116 then 115 ones and a 1, making 128 under entry.2.
const auto row128 = row(116, 1);
// Same length as row14 but last arc 2, so it sorts after row14 and before row15, whose length arc
// is 3.
const auto row14b = row(2, 2);

// Every instance of the published provider, and the one column entry.4 a listed provider serves
// between its columns.
std::map<Oid, Value> published_instances() {
    std::map<Oid, Value> out;
    out[first_scalar.appended(0)] = Value::integer(1);
    out[last_scalar.appended(0)] = Value::integer(2);
    // Values follow the loop order: row14 gets 10, row15 11, row128 12 and row14b 13.
    std::int32_t n = 10;
    for (const auto& suffix : {row14, row15, row128, row14b}) {
        out[entry.appended(2).appended(suffix)] = Value::integer(n++);
    }
    // Absent cells: entry.3 has only two of the rows, entry.5 one.
    out[entry.appended(3).appended(row15)] = Value::integer(20);
    out[entry.appended(3).appended(row128)] = Value::integer(21);
    out[entry.appended(5).appended(row14b)] = Value::integer(30);
    return out;
}

// entry.4 sorts between the published columns entry.3 and entry.5 but is never in the published
// claims.
const Oid listed_column = entry.appended(4);
const std::vector<Oid> listed_instances{listed_column.appended(row14),
                                        listed_column.appended(row128)};

// The order fixes the claim positions the row writer takes: position 0 is first_scalar and 4 is
// last_scalar.
std::vector<ObjectClaim> published_claims() {
    return {scalar(first_scalar, integer),
            oid_indexed(2),
            oid_indexed(3),
            oid_indexed(5),
            scalar(last_scalar, integer),
            column(empty_column, integer)};
}

// The published instances written in `layout`, added last to first: the writer sorts.
SnapshotTable published_table(std::shared_ptr<const InstanceLayout> layout) {
    const auto instances = published_instances();
    // Feeding the map in reverse makes the written table's order come from the writer, not from
    // the input.
    return testing::written(std::move(layout), std::ranges::reverse_view(instances));
}

std::vector<Oid> keys_of(const std::map<Oid, Value>& instances) {
    std::vector<Oid> out;
    for (const auto& [oid, value] : instances) {
        out.push_back(oid);
    }
    return out;
}

// Records the position hints the registry gives.
class Listed final : public testing::FakeProvider {
public:
    Listed() : FakeProvider("listed") {
        // Each listed instance holds its last arc plus 100, so both hold 101.
        set_instances(listed_instances);
        for (const auto& oid : listed_instances) {
            set(oid, Value::integer(static_cast<std::int32_t>(oid.back()) + 100));
        }
    }
    // Records the hint before answering through the ordinary get, so the hint cannot change the
    // value returned.
    ManagedResult<std::optional<Value>> get_listed(const RequestContext& context, const Oid& oid,
                                                   std::size_t position) const override {
        hints.emplace_back(oid, position);
        return get(context, oid);
    }
    mutable std::vector<std::pair<Oid, std::size_t>> hints;
};

struct Probe {
    std::string label;
    Oid oid;
};

// Drops the last arc; applied to the 128-arc instance it gives a 127-arc prefix that is no
// instance but sorts just before it.
Oid shortened(const Oid& oid) {
    return Oid(oid.arcs().first(oid.size() - 1));
}

// Labels name each case in failure messages; Oid{1, 3} sorts before all instances and Oid{2} after
// them.
std::vector<Probe> probes() {
    const auto long_instance = entry.appended(2).appended(row128);
    return {
        {"empty", Oid{}},
        {"before_everything", Oid{1, 3}},
        {"base", table_base},
        {"scalar_object", first_scalar},
        {"scalar_instance", first_scalar.appended(0)},
        {"past_scalar_instance", first_scalar.appended({0, 0})},
        {"scalar_one", first_scalar.appended(1)},
        {"entry", entry},
        {"column", entry.appended(2)},
        {"instance_14", entry.appended(2).appended(row14)},
        {"instance_15", entry.appended(2).appended(row15)},
        {"instance_128", long_instance},
        {"prefix_127_of_128", shortened(long_instance)},
        {"extension_of_14", entry.appended(2).appended(row14).appended(0)},
        {"partial_suffix", entry.appended({2, 2})},
        {"absent_cell", entry.appended(3).appended(row14)},
        {"absent_cell_after_last_row", entry.appended(3).appended(row14b)},
        {"listed_column", listed_column},
        {"listed_instance", listed_instances[0]},
        {"listed_instance_128", listed_instances[1]},
        {"sparse_column", entry.appended(5)},
        {"unclaimed_column", entry.appended(6)},
        {"last_scalar_instance", last_scalar.appended(0)},
        {"empty_table", empty_column},
        {"empty_table_row", empty_column.appended(1)},
        {"after_everything", Oid{2}},
    };
}

// The written table answers every probe as the ordered map of its instances, with positions in
// the map's order.
TEST(LaidOutTable, AnswersAsTheOrderedMapOfItsInstances) {
    const auto reference = published_instances();
    const auto table = published_table(std::make_shared<const InstanceLayout>(published_claims()));
    ASSERT_EQ(table.size(), reference.size());
    // Nine instances in the map's order, whatever order the writer received them in.
    EXPECT_EQ(oids_of(table), keys_of(reference));

    for (const auto& probe : probes()) {
        const auto expected = reference.find(probe.oid);
        const auto* found = table.find(probe.oid);
        // Presence must agree first: absent probes, such as prefixes and absent cells, have no
        // cell to locate.
        ASSERT_EQ(found != nullptr, expected != reference.end()) << probe.label;
        if (found == nullptr) {
            continue;
        }
        EXPECT_EQ(*found, expected->second) << probe.label;
        const auto cell = table.locate(probe.oid.arcs());
        ASSERT_TRUE(cell) << probe.label;
        const auto position = table.position(*cell);
        // The position is the map index: first_scalar.0 is 0, then the entry.2 rows 14, 14b, 15
        // and 128 take 1 to 4, so instance_15 is at 3.
        EXPECT_EQ(position, static_cast<std::size_t>(std::distance(reference.begin(), expected)))
            << probe.label;
        EXPECT_EQ(table.find(probe.oid, position), found) << probe.label;
        // A correct hint and one off by one must both yield the same pointer: the hint cannot
        // change the answer.
        EXPECT_EQ(table.find(probe.oid, position + 1), found) << probe.label;
    }
}

// A table made by rows in any order, a repeated row keeping its first cells, holds the same
// instances as one written instance by instance.
TEST(LaidOutTable, RowWriterMatchesInstances) {
    auto layout = std::make_shared<const InstanceLayout>(published_claims());
    SnapshotTable::Writer writer(layout);
    const auto cells = [](std::optional<std::int32_t> a, std::optional<std::int32_t> b,
                          std::optional<std::int32_t> c) {
        std::vector<std::optional<Value>> out;
        for (const auto v : {a, b, c}) {
            out.push_back(v ? std::optional(Value::integer(*v)) : std::nullopt);
        }
        return out;
    };
    const auto add = [&](const std::vector<std::uint32_t>& suffix, auto values) {
        // The values fill the row's columns entry.2, entry.3 and entry.5 in claim order; nullopt
        // leaves that cell absent.
        writer.add_row(0, suffix, values);
    };
    // Adds by claim position and suffix: position 4 with suffix 0 is last_scalar.0, added first
    // though it sorts last.
    writer.add(std::size_t{4}, std::vector<std::uint32_t>{0}, Value::integer(2));
    add(row14b, cells(13, std::nullopt, 30));
    add(row128, cells(12, 21, std::nullopt));
    add(row14, cells(10, std::nullopt, std::nullopt));
    // A repeat of row128: the test expects its first cells, 12 and 21, to stay and its entry.5
    // cell to stay absent.
    add(row128, cells(99, 99, 99));
    add(row15, cells(11, 20, std::nullopt));
    writer.add(std::size_t{0}, std::vector<std::uint32_t>{0}, Value::integer(1));
    // build consumes the writer and returns either the table or an error whose text the assertion
    // prints.
    const auto written = std::move(writer).build();
    ASSERT_TRUE(written) << written.error().to_string();
    const auto reference = published_instances();
    ASSERT_EQ(oids_of(*written), keys_of(reference));
    for (const auto& [oid, value] : reference) {
        EXPECT_EQ(*written->find(oid), value) << oid;
    }
}

// error is a fragment expected somewhere in the refusal's text, not the whole message.
struct RefusalCase {
    std::string label;
    std::vector<Oid> instances;
    std::string error;
};

TEST(LaidOutTable, RefusesUndeclaredInvalidAndRepeatedInstances) {
    auto layout = std::make_shared<const InstanceLayout>(published_claims());
    // In index_too_short the length arc 3 is followed by one arc only; the claimed object itself
    // has no suffix at all.
    const RefusalCase cases[] = {
        {"unclaimed", {entry.appended({6, 1, 1})}, "undeclared or invalid instance OID"},
        {"claimed_object_itself", {entry.appended(2)}, "undeclared or invalid instance OID"},
        {"scalar_not_0", {first_scalar.appended(1)}, "undeclared or invalid instance OID"},
        {"index_too_short", {entry.appended({2, 3, 1})}, "undeclared or invalid instance OID"},
        {"repeated",
         {first_scalar.appended(0), first_scalar.appended(0)},
         "duplicate instance OID .1.3.6.1.4.1.99.1.1.0"},
    };
    for (const auto& c : cases) {
        // listed builds a table from OIDs alone, so only the instance names are checked.
        const auto got = SnapshotTable::listed(c.instances, layout);
        ASSERT_FALSE(got) << c.label;
        EXPECT_NE(got.error().to_string().find(c.error), std::string::npos)
            << c.label << ": " << got.error().to_string();
    }
}

// GET and GETNEXT through the registry over a published provider and a listed one whose column
// lies between the published columns: the answers of one ordered map of every instance.
TEST(RegistryIndex, AnswersAsOneOrderedMapOfEveryProvider) {
    ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{10, 100, 100, 1000, 1000});
    const auto published = std::make_shared<testing::RefreshedGroup>(
        published_table(std::make_shared<const InstanceLayout>(published_claims())));
    const auto listed = std::make_shared<Listed>();
    ASSERT_TRUE(registry.register_claims(published, published_claims()));
    auto listed_claim = oid_indexed(4);
    ASSERT_TRUE(registry.register_claims(listed, {listed_claim}));

    // every is the reference union: the nine published instances plus the two listed ones at 101.
    auto every = published_instances();
    for (const auto& oid : listed_instances) {
        every[oid] = Value::integer(static_cast<std::int32_t>(oid.back()) + 100);
    }
    // The claimed object OIDs decide which absent probe is NoSuchInstance and which NoSuchObject.
    std::vector<Oid> claimed;
    for (const auto& claim : published_claims()) {
        claimed.push_back(claim.oid);
    }
    claimed.push_back(listed_column);

    const RequestContext context;
    const auto snapshot = *registry.snapshot(context);
    for (const auto& probe : probes()) {
        const auto got = snapshot.get(context, probe.oid);
        // For example absent_cell, entry.3 with row14, lies under the claimed entry.3 and gives
        // NoSuchInstance, while unclaimed_column, entry.6, gives NoSuchObject.
        if (const auto it = every.find(probe.oid); it != every.end()) {
            ASSERT_TRUE(std::holds_alternative<outcome::Found>(got)) << probe.label;
            EXPECT_EQ(std::get<outcome::Found>(got).binding.value, it->second) << probe.label;
        } else if (std::ranges::any_of(claimed,
                                       [&](const Oid& c) { return probe.oid.starts_with(c); })) {
            EXPECT_TRUE(std::holds_alternative<outcome::NoSuchInstance>(got)) << probe.label;
        } else {
            EXPECT_TRUE(std::holds_alternative<outcome::NoSuchObject>(got)) << probe.label;
        }

        std::size_t budget = 1000;
        const auto next = snapshot.get_next_with_budget(context, probe.oid, budget);
        // upper_bound gives the first instance strictly after the probe: prefix_127_of_128 expects
        // instance_128 itself, and listed_column expects the first listed instance.
        const auto expected = every.upper_bound(probe.oid);
        if (expected == every.end()) {
            EXPECT_TRUE(std::holds_alternative<outcome::EndOfMibView>(next)) << probe.label;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<outcome::Found>(next)) << probe.label;
        EXPECT_EQ(std::get<outcome::Found>(next).binding.name, expected->first) << probe.label;
        EXPECT_EQ(std::get<outcome::Found>(next).binding.value, expected->second) << probe.label;
        // Each answer, even one crossing from a published column to the listed one, must cost
        // exactly one candidate.
        EXPECT_EQ(1000 - budget, 1u) << probe.label << ": one candidate examined";
    }
    // The published group is expected never to have been read instance by instance.
    EXPECT_EQ(published->instance_reads, 0);
    // The listed provider is asked with the instance's position in its sorted list.
    ASSERT_FALSE(listed->hints.empty());
    for (const auto& [oid, position] : listed->hints) {
        ASSERT_LT(position, listed_instances.size());
        EXPECT_EQ(listed_instances[position], oid);
    }
}

// A walk of the whole registry visits every instance once, in order, each costing one candidate.
TEST(RegistryIndex, WalkVisitsEveryInstanceInOrder) {
    ManagedObjectRegistry registry(mib::MibRegistry{}, RegistryLimits{10, 100, 100, 1000, 1000});
    ASSERT_TRUE(
        registry.register_claims(std::make_shared<testing::RefreshedGroup>(published_table(
                                     std::make_shared<const InstanceLayout>(published_claims()))),
                                 published_claims()));
    ASSERT_TRUE(registry.register_claims(std::make_shared<Listed>(), {oid_indexed(4)}));
    const RequestContext context;
    const auto snapshot = *registry.snapshot(context);
    std::vector<Oid> walked;
    // An empty OID precedes every instance, so the walk starts at the first.
    Oid at;
    // One budget for the whole walk, so its total spend can be checked at the end.
    std::size_t budget = 1000;
    while (true) {
        const auto next = snapshot.get_next_with_budget(context, at, budget);
        if (!std::holds_alternative<outcome::Found>(next)) {
            EXPECT_TRUE(std::holds_alternative<outcome::EndOfMibView>(next));
            break;
        }
        at = std::get<outcome::Found>(next).binding.name;
        walked.push_back(at);
    }
    auto every = published_instances();
    for (const auto& oid : listed_instances) {
        // Only the keys are compared, so the listed values can be null here.
        every[oid] = Value::null();
    }
    std::vector<Oid> expected;
    for (const auto& [oid, value] : every) {
        expected.push_back(oid);
    }
    EXPECT_EQ(walked, expected);
    // Eleven instances at one candidate each; the final call that ends the walk is expected to
    // cost nothing.
    EXPECT_EQ(1000 - budget, expected.size());
}

} // namespace
} // namespace quarvel::agent
