/*
 * Lists the MIB module texts embedded in the agent and looks one up by module name, ignoring ASCII
 * case. Each entry carries the module name, an "embedded:" source label, the text itself and a
 * strict flag. builtin_texts builds a function-local static array on its first call and returns a
 * span over it. As a result, the pointer find_builtin_text returns stays valid for the rest of the
 * program.
 */
#include "mib/builtin_texts.hpp"

#include <algorithm>
#include <array>

#include "snmp/text.hpp"

// The module texts, embedded at build time from mib/texts/.
namespace quarvel::mib::texts {
extern const std::string_view rfc1213_mib;
extern const std::string_view snmpv2_smi;
extern const std::string_view snmpv2_tc;
extern const std::string_view snmpv2_conf;
extern const std::string_view host_resources_mib;
extern const std::string_view host_resources_types;
extern const std::string_view if_mib;
extern const std::string_view inet_address_mib;
extern const std::string_view ip_mib;
extern const std::string_view snmp_framework_mib;
extern const std::string_view snmp_user_based_sm_mib;
extern const std::string_view snmp_view_based_acm_mib;
extern const std::string_view net_snmp_mib;
extern const std::string_view net_snmp_agent_mib;
extern const std::string_view net_snmp_extend_mib;
} // namespace quarvel::mib::texts

namespace quarvel::mib {

std::span<const BuiltinText> builtin_texts() {
    // The element count 15 must match the initializers; with fewer, the trailing entries would be
    // value-initialized with empty views rather than rejected. Only the three NET-SNMP entries set
    // strict to true.
    static const std::array<BuiltinText, 15> all{{
        {"RFC1213-MIB", "embedded:RFC1213.MIB", texts::rfc1213_mib, false},
        {"SNMPv2-SMI", "embedded:SNMPv2-SMI", texts::snmpv2_smi, false},
        {"SNMPv2-TC", "embedded:SNMPv2-TC", texts::snmpv2_tc, false},
        {"SNMPv2-CONF", "embedded:SNMPv2-CONF", texts::snmpv2_conf, false},
        {"HOST-RESOURCES-MIB", "embedded:HOST-RESOURCES-MIB", texts::host_resources_mib, false},
        {"HOST-RESOURCES-TYPES", "embedded:HOST-RESOURCES-TYPES", texts::host_resources_types,
         false},
        {"IF-MIB", "embedded:IF-MIB", texts::if_mib, false},
        {"INET-ADDRESS-MIB", "embedded:INET-ADDRESS-MIB", texts::inet_address_mib, false},
        {"IP-MIB", "embedded:IP-MIB", texts::ip_mib, false},
        {"SNMP-FRAMEWORK-MIB", "embedded:SNMP-FRAMEWORK-MIB", texts::snmp_framework_mib, false},
        {"SNMP-USER-BASED-SM-MIB", "embedded:SNMP-USER-BASED-SM-MIB", texts::snmp_user_based_sm_mib,
         false},
        {"SNMP-VIEW-BASED-ACM-MIB", "embedded:SNMP-VIEW-BASED-ACM-MIB",
         texts::snmp_view_based_acm_mib, false},
        {"NET-SNMP-MIB", "embedded:NET-SNMP-MIB", texts::net_snmp_mib, true},
        {"NET-SNMP-AGENT-MIB", "embedded:NET-SNMP-AGENT-MIB", texts::net_snmp_agent_mib, true},
        {"NET-SNMP-EXTEND-MIB", "embedded:NET-SNMP-EXTEND-MIB", texts::net_snmp_extend_mib, true},
    }};
    return all;
}

const BuiltinText* find_builtin_text(std::string_view module) {
    auto all = builtin_texts();
    // Linear search in array order, so if two names were equal apart from case, the earlier entry
    // would win; for example, "if-mib" finds the IF-MIB entry.
    auto found = std::ranges::find_if(all, [&](const BuiltinText& text) {
        return snmp::equals_ignoring_ascii_case(text.module, module);
    });
    // The result points into the static array, not at a copy.
    return found == all.end() ? nullptr : &*found;
}

} // namespace quarvel::mib
