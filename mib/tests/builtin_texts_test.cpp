#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "mib/builtin_texts.hpp"
#include "mib/registry.hpp"
#include "mib/table.hpp"

namespace quarvel::mib {
namespace {

std::string warnings_of(const MibModule& module) {
    std::string out;
    for (const auto& d : module.diagnostics) {
        out += fmt::format("{}:{}:{}: {}\n", d.source, d.line, d.column, d.message);
    }
    return out;
}

// A registry holding every built-in text, loaded in start-up order.
const MibRegistry& loaded() {
    static const MibRegistry registry = [] {
        MibRegistry r;
        for (const auto& text : builtin_texts()) {
            auto id = r.load_bytes(text.label, text.text, text.options());
            EXPECT_TRUE(id.has_value()) << text.module << ": " << id.error().message();
        }
        return r;
    }();
    return registry;
}

TEST(BuiltinTexts, EveryTextCompilesUnderItsOwnOptions) {
    const auto& registry = loaded();
    for (const auto& text : builtin_texts()) {
        const auto* module = registry.module_by_name(text.module);
        ASSERT_NE(module, nullptr) << text.module;
        EXPECT_EQ(module->source, text.label);
        EXPECT_EQ(module->name, text.module);
        if (text.strict) {
            EXPECT_TRUE(module->diagnostics.empty()) << warnings_of(*module);
        }
    }
    EXPECT_EQ(registry.module_count(), builtin_texts().size());
}

TEST(BuiltinTexts, StandardTextsNeedNoLenience) {
    // Every reduced text keeps the imports of what it defines, so none warns.
    const auto& registry = loaded();
    for (std::string_view name :
         {"SNMPv2-TC", "SNMPv2-CONF", "HOST-RESOURCES-MIB", "HOST-RESOURCES-TYPES", "IF-MIB",
          "INET-ADDRESS-MIB", "IP-MIB", "SNMP-FRAMEWORK-MIB", "SNMP-USER-BASED-SM-MIB",
          "SNMP-VIEW-BASED-ACM-MIB"}) {
        EXPECT_TRUE(registry.module_by_name(name)->diagnostics.empty())
            << warnings_of(*registry.module_by_name(name));
    }
}

TEST(BuiltinTexts, LoadingAgainReturnsTheSameModule) {
    MibRegistry registry;
    auto first = registry.load_mib2();
    ASSERT_TRUE(first.has_value()) << first.error().message();
    EXPECT_EQ(registry.load_mib2(), first);
    const auto* smi = find_builtin_text("snmpv2-smi");
    ASSERT_NE(smi, nullptr);
    auto id = registry.load_bytes(smi->label, smi->text, smi->options());
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(registry.load_bytes(smi->label, smi->text, smi->options()), id);
    EXPECT_EQ(registry.module_count(), 2u);
}

struct TableCase {
    std::string_view name;
    std::vector<std::string_view> index; // with "IMPLIED " before an implied name
    std::size_t columns;
    std::optional<std::string_view> augments = std::nullopt;
    std::optional<std::string_view> status_column = std::nullopt;
    friend void PrintTo(const TableCase& c, std::ostream* out) { *out << c.name; }
};

class BuiltinTables : public testing::TestWithParam<TableCase> {};

TEST_P(BuiltinTables, BuildTheirNodeStructure) {
    const auto& c = GetParam();
    auto table = find_table(loaded(), c.name);
    ASSERT_TRUE(table.has_value()) << table.error().message();
    EXPECT_TRUE(table->table.node().is_table);
    std::vector<std::string> index;
    for (const auto& entry : table->index) {
        index.push_back((entry.implied ? "IMPLIED " : "") + entry.name);
    }
    EXPECT_EQ(index, std::vector<std::string>(c.index.begin(), c.index.end()));
    EXPECT_EQ(table->augments, c.augments);
    ASSERT_EQ(table->columns.size(), c.columns);
    for (const auto& column : table->columns) {
        const auto& node = column.node();
        EXPECT_TRUE(node.syntax && node.syntax->base) << node.name;
        EXPECT_TRUE(node.access.has_value()) << node.name;
        EXPECT_EQ(node.oid->parent(), table->entry.node().oid) << node.name;
    }
    if (c.status_column) {
        auto status = loaded().resolve_oid(*c.status_column);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(table->table.node().status_column, *status);
    }
    if (!c.augments) {
        EXPECT_EQ(table->table.node().effective_index, table->entry.node().index);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Providers, BuiltinTables,
    testing::Values(
        TableCase{"RFC1213-MIB::ifTable", {"ifIndex"}, 22},
        TableCase{"RFC1213-MIB::atTable", {"atIfIndex", "atNetAddress"}, 3},
        TableCase{"RFC1213-MIB::ipAddrTable", {"ipAdEntAddr"}, 5},
        TableCase{"RFC1213-MIB::ipRouteTable", {"ipRouteDest"}, 13},
        TableCase{
            "RFC1213-MIB::ipNetToMediaTable", {"ipNetToMediaIfIndex", "ipNetToMediaNetAddress"}, 4},
        TableCase{
            "RFC1213-MIB::tcpConnTable",
            {"tcpConnLocalAddress", "tcpConnLocalPort", "tcpConnRemAddress", "tcpConnRemPort"},
            5},
        TableCase{"RFC1213-MIB::udpTable", {"udpLocalAddress", "udpLocalPort"}, 2},
        TableCase{"IF-MIB::ifTable", {"ifIndex"}, 1},
        TableCase{"IF-MIB::ifXTable", {"ifIndex"}, 19, "ifEntry"},
        TableCase{"IP-MIB::ipAddressTable",
                  {"ipAddressAddrType", "ipAddressAddr"},
                  11,
                  std::nullopt,
                  "IP-MIB::ipAddressRowStatus"},
        TableCase{"HOST-RESOURCES-MIB::hrStorageTable", {"hrStorageIndex"}, 7},
        TableCase{"HOST-RESOURCES-MIB::hrDeviceTable", {"hrDeviceIndex"}, 6},
        TableCase{"HOST-RESOURCES-MIB::hrProcessorTable", {"hrDeviceIndex"}, 2},
        TableCase{"HOST-RESOURCES-MIB::hrDiskStorageTable", {"hrDeviceIndex"}, 4},
        TableCase{"HOST-RESOURCES-MIB::hrPartitionTable", {"hrDeviceIndex", "hrPartitionIndex"}, 5},
        TableCase{"HOST-RESOURCES-MIB::hrFSTable", {"hrFSIndex"}, 9},
        TableCase{"HOST-RESOURCES-MIB::hrSWRunTable", {"hrSWRunIndex"}, 7},
        TableCase{"HOST-RESOURCES-MIB::hrSWRunPerfTable", {"hrSWRunIndex"}, 2, "hrSWRunEntry"},
        TableCase{"HOST-RESOURCES-MIB::hrSWInstalledTable", {"hrSWInstalledIndex"}, 5},
        TableCase{"SNMP-USER-BASED-SM-MIB::usmUserTable",
                  {"usmUserEngineID", "usmUserName"},
                  13,
                  std::nullopt,
                  "SNMP-USER-BASED-SM-MIB::usmUserStatus"},
        TableCase{"SNMP-VIEW-BASED-ACM-MIB::vacmSecurityToGroupTable",
                  {"vacmSecurityModel", "vacmSecurityName"},
                  5,
                  std::nullopt,
                  "vacmSecurityToGroupStatus"},
        TableCase{"SNMP-VIEW-BASED-ACM-MIB::vacmAccessTable",
                  {"vacmGroupName", "vacmAccessContextPrefix", "vacmAccessSecurityModel",
                   "vacmAccessSecurityLevel"},
                  9,
                  std::nullopt,
                  "vacmAccessStatus"},
        TableCase{"SNMP-VIEW-BASED-ACM-MIB::vacmViewTreeFamilyTable",
                  {"vacmViewTreeFamilyViewName", "vacmViewTreeFamilySubtree"},
                  6,
                  std::nullopt,
                  "vacmViewTreeFamilyStatus"},
        TableCase{"NET-SNMP-EXTEND-MIB::nsExtendConfigTable",
                  {"nsExtendToken"},
                  9,
                  std::nullopt,
                  "nsExtendStatus"},
        TableCase{"NET-SNMP-EXTEND-MIB::nsExtendOutput1Table",
                  {"nsExtendToken"},
                  4,
                  "nsExtendConfigEntry"},
        TableCase{"NET-SNMP-EXTEND-MIB::nsExtendOutput2Table",
                  {"nsExtendToken", "nsExtendLineIndex"},
                  2}),
    [](const auto& info) {
        std::string name(info.param.name);
        std::ranges::replace_if(
            name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST(BuiltinTables, UnknownOrNonTableNames) {
    EXPECT_EQ(find_table(loaded(), "noSuchTable").error().kind(), MibError::Kind::SymbolNotFound);
    EXPECT_EQ(find_table(loaded(), "sysDescr").error().kind(), MibError::Kind::SymbolNotFound);
    EXPECT_EQ(find_table(loaded(), "ifTable").error().kind(), MibError::Kind::AmbiguousSymbol);
}

TEST(BuiltinTexts, WellKnownNamesResolve) {
    const auto& registry = loaded();
    EXPECT_EQ(registry.resolve_oid("NET-SNMP-EXTEND-MIB::nsExtendNumEntries.0")->to_string(),
              ".1.3.6.1.4.1.8072.1.3.2.1.0");
    EXPECT_EQ(registry.resolve_oid("HOST-RESOURCES-MIB::hrSystemUptime")->to_string(),
              ".1.3.6.1.2.1.25.1.1");
    EXPECT_EQ(registry.resolve_oid("IF-MIB::ifHCInOctets")->to_string(), ".1.3.6.1.2.1.31.1.1.1.6");
    EXPECT_EQ(registry.resolve_oid("usmUserStatus")->to_string(), ".1.3.6.1.6.3.15.1.2.2.1.13");
    EXPECT_EQ(registry.display_hints().at("InterfaceIndex"), "d");
    auto node = registry.node_by_oid(*registry.resolve_oid("sysDescr"));
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->module->name, "RFC1213-MIB");
    EXPECT_EQ(node->node().name, "sysDescr");
}

} // namespace
} // namespace quarvel::mib
