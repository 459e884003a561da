/*
 * Tests that the built-in MIB texts load into one registry. Each text must compile under its own
 * options. Strict texts and a listed set of standard modules must produce no diagnostics.
 * Reloading must return the same module ID, and well-known names must resolve to the expected
 * OIDs. loaded() builds a shared registry once, in the order builtin_texts() gives, and the tests
 * only read from it.
 */
#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "mib/builtin_texts.hpp"
#include "mib/registry.hpp"

namespace quarvel::mib {
namespace {

// Renders each diagnostic as source:line:column: message, one per line, for assertion output.
std::string warnings_of(const MibModule& module) {
    std::string out;
    for (const auto& d : module.diagnostics) {
        out += fmt::format("{}:{}:{}: {}\n", d.source, d.line, d.column, d.message);
    }
    return out;
}

// A registry holding every built-in text, loaded in start-up order.
const MibRegistry& loaded() {
    // The function-local static builds the registry on first use. A failed load is only reported
    // through EXPECT, so later tests still get whatever did load.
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
    // A module count equal to the number of texts means each text produced exactly one distinct
    // module.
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
    // The second load_mib2 returns the same ID. The final count of 2 shows that it and the
    // SNMPv2-SMI text each add one module and the repeats add none.
    auto first = registry.load_mib2();
    ASSERT_TRUE(first.has_value()) << first.error().message();
    EXPECT_EQ(registry.load_mib2(), first);
    // The lower-case name must still find the text.
    const auto* smi = find_builtin_text("snmpv2-smi");
    ASSERT_NE(smi, nullptr);
    auto id = registry.load_bytes(smi->label, smi->text, smi->options());
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(registry.load_bytes(smi->label, smi->text, smi->options()), id);
    EXPECT_EQ(registry.module_count(), 2u);
}

TEST(BuiltinTexts, WellKnownNamesResolve) {
    const auto& registry = loaded();
    // The trailing ".0" instance suffix is kept in the resolved OID.
    EXPECT_EQ(registry.resolve_oid("NET-SNMP-EXTEND-MIB::nsExtendNumEntries.0")->to_string(),
              ".1.3.6.1.4.1.8072.1.3.2.1.0");
    EXPECT_EQ(registry.resolve_oid("HOST-RESOURCES-MIB::hrSystemUptime")->to_string(),
              ".1.3.6.1.2.1.25.1.1");
    EXPECT_EQ(registry.resolve_oid("IF-MIB::ifHCInOctets")->to_string(), ".1.3.6.1.2.1.31.1.1.1.6");
    // A plain name without a module prefix resolves across every loaded module.
    EXPECT_EQ(registry.resolve_oid("usmUserStatus")->to_string(), ".1.3.6.1.6.3.15.1.2.2.1.13");
    EXPECT_EQ(registry.display_hints().at("InterfaceIndex"), "d");
    auto node = registry.node_by_oid(*registry.resolve_oid("sysDescr"));
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->module->name, "RFC1213-MIB");
    EXPECT_EQ(node->node().name, "sysDescr");
}

} // namespace
} // namespace quarvel::mib
