/*
 * Tests TableSchema::from_mib against the MIB modules loaded by the test helper: which table names
 * it accepts, the index list each table gets, its columns in order with their readability, and its
 * refusals with their exact texts. Two helpers flatten a schema into strings, marking IMPLIED
 * indexes with "*" and unreadable columns with "-", so each expectation is one vector comparison.
 * A parameterised suite checks every built-in table a provider serves, including the AUGMENTS and
 * status-column clauses kept on the table node. The last tests encode indexes of a loaded table
 * and resolve a referenced object name as seen from a given module.
 */
#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "agent/framework/table/table_schema.hpp"
#include "agent/framework/table/tests/mibs.hpp"

namespace quarvel::agent::table {
namespace {

using agent::testing::loaded_mibs;

// IMPLIED indexes get a trailing "*", so goodTable gives "goodA", "goodB*".
std::vector<std::string> index_names(const TableSchema& schema) {
    std::vector<std::string> out;
    for (const auto& index : schema.indexes) {
        out.push_back(index.name + (index.implied ? "*" : ""));
    }
    return out;
}

// Unreadable columns get a trailing "-", so goodTable's index columns read "goodA-", "goodB-".
std::vector<std::string> column_names(const TableSchema& schema) {
    std::vector<std::string> out;
    for (const auto& column : schema.columns) {
        out.push_back(column.name + (column.readable ? "" : "-"));
    }
    return out;
}

TEST(TableSchema, BuildsFromTheLoadedMibs) {
    const auto schema = TableSchema::from_mib(loaded_mibs(), "RFC1213-MIB::ifTable");
    ASSERT_TRUE(schema) << schema.error();
    EXPECT_EQ(schema->module, "RFC1213-MIB");
    EXPECT_EQ(schema->table, "ifTable");
    EXPECT_EQ(index_names(*schema), std::vector<std::string>{"ifIndex"});
    // ifTable has 22 columns, and ifDescr comes second, so columns keep the MIB's order.
    EXPECT_EQ(schema->columns.size(), 22u);
    EXPECT_EQ(schema->columns[1].qualified_name, "RFC1213-MIB::ifDescr");
    EXPECT_EQ(schema->columns[1].base, mib::BaseSyntax::OctetString);

    // Module and table names match without regard to case, so this upper-cased name yields the
    // same columns.
    const auto other_case = TableSchema::from_mib(loaded_mibs(), "rfc1213-mib::IFTABLE");
    ASSERT_TRUE(other_case) << other_case.error();
    EXPECT_EQ(column_names(*other_case), column_names(*schema));

    // An unqualified name is accepted here, unlike the refused "ifTable" below.
    const auto good = TableSchema::from_mib(loaded_mibs(), "goodTable");
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(index_names(*good), (std::vector<std::string>{"goodA", "goodB*"}));
    EXPECT_EQ(column_names(*good),
              (std::vector<std::string>{"goodA-", "goodB-", "goodValue", "goodNote"}));

    // An augmenting table takes the indexes of the table it augments but lists only its own
    // columns.
    const auto augmenting = TableSchema::from_mib(loaded_mibs(), "TEST-MIB::augTable");
    ASSERT_TRUE(augmenting) << augmenting.error();
    EXPECT_EQ(index_names(*augmenting), (std::vector<std::string>{"goodA", "goodB*"}));
    EXPECT_EQ(column_names(*augmenting), std::vector<std::string>{"augColumn"});

    const auto x = TableSchema::from_mib(loaded_mibs(), "IF-MIB::ifXTable");
    ASSERT_TRUE(x) << x.error();
    EXPECT_EQ(index_names(*x), std::vector<std::string>{"ifIndex"});
}

// One built-in table: index names with "*" marking IMPLIED, and the column count. Optionally it
// also gives the entry it augments and the column named by its status clause, which goes through
// resolve_oid and so may be qualified or not.
struct BuiltinTableCase {
    std::string_view name;
    std::vector<std::string_view> index; // with "*" after an implied name
    std::size_t columns;
    std::optional<std::string_view> augments = std::nullopt;
    std::optional<std::string_view> status_column = std::nullopt;
    friend void PrintTo(const BuiltinTableCase& c, std::ostream* out) { *out << c.name; }
};

class BuiltinTables : public ::testing::TestWithParam<BuiltinTableCase> {};

// The table node of `name` in the module that defines it.
const mib::MibNode& table_node(std::string_view name) {
    // lookup_name can return the name from several modules. Only a reference whose node is a table
    // and whose node's module is the one it was found in counts. When none matches, the function
    // throws.
    for (const auto& ref : loaded_mibs().lookup_name(name)) {
        if (ref.node().is_table && ref.node().module == ref.module->name) {
            return ref.node();
        }
    }
    throw std::runtime_error("no table node");
}

// The built-in texts give every table a provider serves its index, its columns and its clauses.
TEST_P(BuiltinTables, GiveTheLayoutsProvidersServe) {
    const auto& c = GetParam();
    const auto schema = TableSchema::from_mib(loaded_mibs(), c.name);
    ASSERT_TRUE(schema) << schema.error();
    EXPECT_EQ(index_names(*schema), std::vector<std::string>(c.index.begin(), c.index.end()));
    ASSERT_EQ(schema->columns.size(), c.columns);
    // Every column must sit directly under the entry, that is, the table's OID with arc 1
    // appended.
    const auto entry = loaded_mibs().resolve_oid(c.name)->appended(1);
    for (const auto& column : schema->columns) {
        EXPECT_EQ(column.oid.parent(), entry) << column.name;
    }
    const auto& table = table_node(c.name);
    // When the case gives no augments, nullopt is expected here, so a table wrongly marked as
    // augmenting also fails.
    EXPECT_EQ(table.entry_augments, c.augments);
    if (c.status_column) {
        EXPECT_EQ(table.status_column, loaded_mibs().resolve_oid(*c.status_column).value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Providers, BuiltinTables,
    ::testing::Values(
        BuiltinTableCase{"RFC1213-MIB::ifTable", {"ifIndex"}, 22},
        BuiltinTableCase{"RFC1213-MIB::atTable", {"atIfIndex", "atNetAddress"}, 3},
        BuiltinTableCase{"RFC1213-MIB::ipAddrTable", {"ipAdEntAddr"}, 5},
        BuiltinTableCase{"RFC1213-MIB::ipRouteTable", {"ipRouteDest"}, 13},
        BuiltinTableCase{
            "RFC1213-MIB::ipNetToMediaTable", {"ipNetToMediaIfIndex", "ipNetToMediaNetAddress"}, 4},
        BuiltinTableCase{
            "RFC1213-MIB::tcpConnTable",
            {"tcpConnLocalAddress", "tcpConnLocalPort", "tcpConnRemAddress", "tcpConnRemPort"},
            5},
        BuiltinTableCase{"RFC1213-MIB::udpTable", {"udpLocalAddress", "udpLocalPort"}, 2},
        BuiltinTableCase{"IF-MIB::ifTable", {"ifIndex"}, 1},
        BuiltinTableCase{"IF-MIB::ifXTable", {"ifIndex"}, 19, "ifEntry"},
        BuiltinTableCase{"IP-MIB::ipAddressTable",
                         {"ipAddressAddrType", "ipAddressAddr"},
                         11,
                         std::nullopt,
                         "IP-MIB::ipAddressRowStatus"},
        BuiltinTableCase{"HOST-RESOURCES-MIB::hrStorageTable", {"hrStorageIndex"}, 7},
        BuiltinTableCase{"HOST-RESOURCES-MIB::hrDeviceTable", {"hrDeviceIndex"}, 6},
        BuiltinTableCase{"HOST-RESOURCES-MIB::hrProcessorTable", {"hrDeviceIndex"}, 2},
        BuiltinTableCase{"HOST-RESOURCES-MIB::hrDiskStorageTable", {"hrDeviceIndex"}, 4},
        BuiltinTableCase{
            "HOST-RESOURCES-MIB::hrPartitionTable", {"hrDeviceIndex", "hrPartitionIndex"}, 5},
        BuiltinTableCase{"HOST-RESOURCES-MIB::hrFSTable", {"hrFSIndex"}, 9},
        BuiltinTableCase{"HOST-RESOURCES-MIB::hrSWRunTable", {"hrSWRunIndex"}, 7},
        BuiltinTableCase{
            "HOST-RESOURCES-MIB::hrSWRunPerfTable", {"hrSWRunIndex"}, 2, "hrSWRunEntry"},
        BuiltinTableCase{"HOST-RESOURCES-MIB::hrSWInstalledTable", {"hrSWInstalledIndex"}, 5},
        BuiltinTableCase{"SNMP-USER-BASED-SM-MIB::usmUserTable",
                         {"usmUserEngineID", "usmUserName"},
                         13,
                         std::nullopt,
                         "SNMP-USER-BASED-SM-MIB::usmUserStatus"},
        BuiltinTableCase{"SNMP-VIEW-BASED-ACM-MIB::vacmSecurityToGroupTable",
                         {"vacmSecurityModel", "vacmSecurityName"},
                         5,
                         std::nullopt,
                         "vacmSecurityToGroupStatus"},
        BuiltinTableCase{"SNMP-VIEW-BASED-ACM-MIB::vacmAccessTable",
                         {"vacmGroupName", "vacmAccessContextPrefix", "vacmAccessSecurityModel",
                          "vacmAccessSecurityLevel"},
                         9,
                         std::nullopt,
                         "vacmAccessStatus"},
        BuiltinTableCase{"SNMP-VIEW-BASED-ACM-MIB::vacmViewTreeFamilyTable",
                         {"vacmViewTreeFamilyViewName", "vacmViewTreeFamilySubtree"},
                         6,
                         std::nullopt,
                         "vacmViewTreeFamilyStatus"},
        BuiltinTableCase{"NET-SNMP-EXTEND-MIB::nsExtendConfigTable",
                         {"nsExtendToken"},
                         9,
                         std::nullopt,
                         "nsExtendStatus"},
        BuiltinTableCase{"NET-SNMP-EXTEND-MIB::nsExtendOutput1Table",
                         {"nsExtendToken"},
                         4,
                         "nsExtendConfigEntry"},
        BuiltinTableCase{"NET-SNMP-EXTEND-MIB::nsExtendOutput2Table",
                         {"nsExtendToken", "nsExtendLineIndex"},
                         2}),
    [](const auto& info) {
        // gtest parameter names allow only letters, digits and underscores, so every other
        // character becomes '_'. For example, "RFC1213-MIB::ifTable" gives "RFC1213_MIB__ifTable".
        // The unsigned char cast keeps isalnum defined for negative chars.
        std::string name(info.param.name);
        std::ranges::replace_if(
            name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

// Bare "ifTable" is refused as ambiguous, since both RFC1213-MIB and IF-MIB define it, as the
// suite above shows. An entry or a scalar is not a table. Each text is compared as a whole
// ManagedObjectError::schema value.
TEST(TableSchema, RefusalsWithTheirTexts) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"ifTable", "table ifTable is missing or ambiguous"},
        {"RFC1213-MIB::ifEntry", "table RFC1213-MIB::ifEntry is missing or ambiguous"},
        {"RFC1213-MIB::sysDescr", "table RFC1213-MIB::sysDescr is missing or ambiguous"},
        {"IF-MIB::nothing", "table IF-MIB::nothing is missing or ambiguous"},
        {"TEST-MIB::badTable", "IMPLIED is only valid on the final table index"},
        {"TEST-MIB::cycATable", "AUGMENTS cycle detected at table TEST-MIB::cycATable"},
    };
    for (const auto& [name, text] : cases) {
        const auto got = TableSchema::from_mib(loaded_mibs(), name);
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error(), ManagedObjectError::schema(std::string(text))) << name;
    }
}

// goodTable's index is INTEGER goodA (1..100), then IMPLIED goodB, so 7 and "ab" give 7, 97, 98
// with no length arc. A leading 101 is refused by the suffix check too.
TEST(TableSchema, EncodesIndexesOfRealTables) {
    const auto good = *TableSchema::from_mib(loaded_mibs(), "TEST-MIB::goodTable");
    const IndexValue values[] = {index_value::Integer{7}, index_value::OctetString{{'a', 'b'}}};
    EXPECT_EQ(*good.encode_index(values), (std::vector<std::uint32_t>{7, 97, 98}));
    EXPECT_TRUE(validate_index_suffix(good.indexes, std::vector<std::uint32_t>{7, 97, 98}));
    EXPECT_FALSE(validate_index_suffix(good.indexes, std::vector<std::uint32_t>{101, 97}));
    const IndexValue out_of_range[] = {index_value::Integer{101}, index_value::OctetString{}};
    // This message quotes the MIB's own type text, INTEGER, whereas the hand-built indexes in the
    // index tests read Integer.
    EXPECT_EQ(good.encode_index(out_of_range).error().to_string(),
              "managed-object value is invalid: value 101 violates INTEGER constraint "
              "(1..100)");
}

// A name resolves in the asking module first, then through what it imports: ifIndex from TEST-MIB
// lands in IF-MIB. ifTable from TEST-MIB is refused.
TEST(ResolveReferencedNode, PrefersTheOwnModuleThenImports) {
    const auto& mibs = loaded_mibs();
    const auto* if_mib = mibs.module_by_name("IF-MIB");
    ASSERT_NE(if_mib, nullptr);
    const auto own = resolve_referenced_node(mibs, *if_mib, "ifIndex");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->module->name, "IF-MIB");
    const auto* test = mibs.module_by_name("TEST-MIB");
    const auto imported = resolve_referenced_node(mibs, *test, "ifIndex");
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->module->name, "IF-MIB");
    EXPECT_EQ(resolve_referenced_node(mibs, *test, "ifTable").error().to_string(),
              "managed-object schema error: referenced object ifTable is missing or ambiguous");
    const auto single = resolve_referenced_node(mibs, *test, "hrStorageIndex");
    ASSERT_TRUE(single);
    EXPECT_EQ(single->module->name, "HOST-RESOURCES-MIB");
}

} // namespace
} // namespace quarvel::agent::table
