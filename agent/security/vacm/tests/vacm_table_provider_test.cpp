/*
 * Checks the VACM table provider against a fixed fixture store: creation with VACM off, on, and
 * with a duplicated mapping; rejection of schemas that differ from the served tables; the value
 * and order of every served instance; a walk through the registry; and the conversion between
 * view-mask flags and octets. fixture_instances() is the one expected listing shared by the direct
 * and the registry checks, so any change to the fixture's rows must be mirrored there.
 */
#include <functional>

#include <gtest/gtest.h>

#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/security/vacm/tests/vacm_table_fixture.hpp"

namespace quarvel::agent::vacm {
namespace {

using namespace testing;
using snmp::Value;

TEST(VacmTableProvider, CreatesNothingWhenDisabledAndSharesOneStoreOtherwise) {
    const auto& mibs = agent::testing::loaded_mibs();
    // With VACM disabled, create succeeds but holds no value, so nothing is served and no policy
    // is made.
    auto disabled = VacmTableProvider::create(mibs, false, {}, {}, {}, nullptr);
    ASSERT_TRUE(disabled);
    EXPECT_FALSE(disabled->has_value());

    const std::vector<config::VacmSecurityToGroupConfig> mappings{
        {"u", "g", 3, StorageType::non_volatile, RowStatus::active, false}};
    auto created = VacmTableProvider::create(mibs, true, mappings, {}, {}, nullptr);
    ASSERT_TRUE(created && created->has_value());
    const auto& [provider, policy] = **created;
    EXPECT_EQ(provider->descriptor().name, "vacm");
    EXPECT_EQ(provider->get({}, mapping(3, 3, "u")).value(), Value::octet_string("g"));

    // The two identical rows share the index (model 3, "u"), so creation fails with a registration
    // conflict instead of keeping either row.
    const std::vector<config::VacmSecurityToGroupConfig> twice(2, mappings[0]);
    auto duplicate = VacmTableProvider::create(mibs, true, twice, {}, {}, nullptr);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error(),
              ManagedObjectError::registration_conflict("duplicate VACM security-to-group index"));
}

struct SchemaCase {
    const char* name;
    const char* table;
    std::function<void(table::TableSchema&)> change;
    const char* error;
};

class VacmSchemaChecks : public ::testing::TestWithParam<SchemaCase> {};

TEST_P(VacmSchemaChecks, RefusesTablesThatDifferFromTheServedOnes) {
    const auto& c = GetParam();
    auto schema = table::TableSchema::from_mib(agent::testing::loaded_mibs(),
                                               std::string("SNMP-VIEW-BASED-ACM-MIB::") + c.table)
                      .value();
    // Picks the validator by table name; any other name falls through to the security-to-group
    // check.
    const auto validate = std::string_view(c.table) == "vacmAccessTable" ? validate_access_schema
                          : std::string_view(c.table) == "vacmViewTreeFamilyTable"
                              ? validate_view_tree_family_schema
                              : validate_security_to_group_schema;
    // The untouched MIB schema must pass first, so the failure below comes from the change alone.
    ASSERT_TRUE(validate(schema));
    c.change(schema);
    const auto got = validate(schema);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), ManagedObjectError::schema(c.error));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VacmSchemaChecks,
    ::testing::Values(
        SchemaCase{"MappingIndexSyntax", "vacmSecurityToGroupTable",
                   [](auto& s) { s.indexes[0].base = mib::BaseSyntax::Unsigned32; },
                   "vacmSecurityToGroupTable has unexpected indexes"},
        SchemaCase{"AccessIndexCount", "vacmAccessTable", [](auto& s) { s.indexes.pop_back(); },
                   "vacmAccessTable has unexpected indexes"},
        SchemaCase{"ViewIndexSyntax", "vacmViewTreeFamilyTable",
                   [](auto& s) { s.indexes[1].base = mib::BaseSyntax::OctetString; },
                   "vacmViewTreeFamilyTable has unexpected indexes"},
        SchemaCase{"ColumnCount", "vacmAccessTable",
                   [](auto& s) { s.columns.back().readable = false; },
                   "vacmAccessTable has an unexpected column count"},
        SchemaCase{"ColumnName", "vacmSecurityToGroupTable",
                   [](auto& s) { s.columns[2].name = "vacmGroupLabel"; },
                   "unexpected vacmSecurityToGroupTable column vacmGroupLabel"},
        SchemaCase{"ColumnSyntax", "vacmViewTreeFamilyTable",
                   [](auto& s) { s.columns[2].base = mib::BaseSyntax::Integer; },
                   "unexpected vacmViewTreeFamilyTable column vacmViewTreeFamilyMask"},
        SchemaCase{"NameIgnoresCaseOnly", "vacmSecurityToGroupTable",
                   [](auto& s) {
                       // Upper-casing column 2's name is accepted, since the error names column 3:
                       // names compare without regard to case but must otherwise match.
                       s.columns[2].name = "VACMGROUPNAME";
                       s.columns[3].name = "vacmGroupStorage";
                   },
                   "unexpected vacmSecurityToGroupTable column vacmGroupStorage"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every instance of the fixture, in OID order, with its value.
std::vector<std::pair<snmp::Oid, Value>> fixture_instances() {
    // Flag 2 cleared among 12 flags gives octet 0 = 0xFF & ~0x20 = 0xDF and octet 1 = 0xFF, its
    // four padding bits set.
    std::vector<bool> v_mask(12, true);
    v_mask[2] = false;
    return {
        {mapping(3, 3, "alice"), Value::octet_string("ops")},
        {mapping(4, 3, "bob"), Value::integer(3)},
        {mapping(4, 3, "alice"), Value::integer(4)},
        {mapping(5, 3, "bob"), Value::integer(3)},
        {mapping(5, 3, "alice"), Value::integer(1)},
        {access(4, "ops", "", 3, 3), Value::integer(1)},
        {access(5, "ops", "", 3, 3), Value::octet_string("all")},
        {access(6, "ops", "", 3, 3), Value::octet_string("all")},
        {access(7, "ops", "", 3, 3), Value::octet_string("")},
        {access(8, "ops", "", 3, 3), Value::integer(4)},
        {access(9, "ops", "", 3, 3), Value::integer(1)},
        {spin_lock, Value::integer(0)},
        {view(3, "v", subtree_v), Value::octet_string(snmp::Bytes{0xDF, 0xFF})},
        {view(3, "all", {1}), Value::octet_string("")},
        {view(4, "v", subtree_v), Value::integer(2)},
        {view(4, "all", {1}), Value::integer(1)},
        {view(5, "v", subtree_v), Value::integer(3)},
        {view(5, "all", {1}), Value::integer(4)},
        {view(6, "v", subtree_v), Value::integer(1)},
        {view(6, "all", {1}), Value::integer(1)},
    };
}

TEST(VacmTableProvider, ServesEveryColumnOfEveryRowInOidOrder) {
    auto provider = fixture_provider(fixture_store(nullptr));
    std::vector<snmp::Oid> expected;
    for (const auto& [oid, value] : fixture_instances()) {
        expected.push_back(oid);
        EXPECT_EQ(provider->get({}, oid).value(), value) << oid.to_string();
    }
    EXPECT_EQ(provider->instance_oids().value(), expected);
    // The mapping index is the model, the name length, then one arc per octet of the name.
    EXPECT_EQ(mapping(3, 3, "ops"),
              snmp::Oid::from_str("1.3.6.1.6.3.16.1.2.1.3.3.3.111.112.115").value());
}

TEST(VacmTableProvider, AnswersNothingForInstancesThatDoNotExist) {
    auto provider = fixture_provider(fixture_store(nullptr));
    // Absent in turn: bob's group (never set), a model and a level with no row, a subtree that is
    // not a family, and an arc beyond the spin-lock scalar.
    for (const auto& oid :
         {mapping(3, 3, "bob"), mapping(3, 2, "alice"), access(4, "ops", "", 3, 2),
          view(3, "v", {1, 3, 6}), spin_lock.appended(0)}) {
        EXPECT_EQ(provider->get({}, oid).value(), std::nullopt) << oid.to_string();
    }
}

TEST(VacmTableProvider, RegistryWalksTheTablesInOrder) {
    ManagedObjectRegistry registry(agent::testing::load_mibs(),
                                   {16, 4096, 250000, 1000000, 1000000});
    auto provider = fixture_provider(fixture_store(nullptr));
    ASSERT_TRUE(registry.register_provider(provider));
    auto snapshot = registry.snapshot({}).value();
    std::vector<std::pair<snmp::Oid, Value>> walked;
    snmp::Oid cursor{1, 3, 6, 1, 6, 3, 16};
    std::size_t budget = 1000;
    for (;;) {
        auto next = snapshot.get_next_with_budget({}, cursor, budget);
        const auto* found = std::get_if<outcome::Found>(&next);
        if (found == nullptr) {
            break;
        }
        cursor = found->binding.name;
        walked.emplace_back(found->binding.name, found->binding.value);
    }
    // The registry walk from the VACM root yields exactly the provider's instances in the same
    // order, with nothing else interleaved.
    EXPECT_EQ(walked, fixture_instances());
}

struct MaskCase {
    std::vector<bool> flags;
    snmp::Bytes octets;
};

TEST(VacmMask, ReadsBitsPastTheLastFlagAsSet) {
    // Flags are packed most significant bit first and padding bits are set: {false} gives 0x7F;
    // nine flags with 1, 7 and 8 cleared give 0xBE and 0x7F.
    const MaskCase cases[] = {
        {{}, {}},
        {{false}, {0x7F}},
        {std::vector<bool>(12, true), {0xFF, 0xFF}},
        {{true, false, true, true, true, true, true, false, false}, {0xBE, 0x7F}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask_octets(c.flags), c.octets);
    }
    // Decoding yields eight flags per octet, so a round trip keeps whole octets unchanged.
    EXPECT_EQ(mask_flags({0xA0}),
              (std::vector<bool>{true, false, true, false, false, false, false, false}));
    EXPECT_EQ(mask_octets(mask_flags({0x12, 0x34})), (snmp::Bytes{0x12, 0x34}));
}

} // namespace
} // namespace quarvel::agent::vacm
