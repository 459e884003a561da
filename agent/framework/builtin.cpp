/*
 * Maps built-in provider groups to named MIB objects and subtrees through one fixed table, and
 * builds a provider descriptor from the rows of the chosen groups. The three `descriptor`
 * overloads all reduce to the span version, so the table's order decides the order of the output.
 */
#include "agent/framework/builtin.hpp"

#include <algorithm>
#include <array>

namespace quarvel::agent::builtin {
namespace {

// Decides whether a row goes into the descriptor's `objects` list or its `subtrees` list.
enum class RowKind : std::uint8_t { Object, Subtree };

struct Row {
    std::string_view name;
    BuiltinGroup group;
    RowKind kind;
};

using G = BuiltinGroup;
constexpr auto O = RowKind::Object;
constexpr auto S = RowKind::Subtree;

// The table's order is the order of the descriptor lists. The array size must match the number of
// entries.
constexpr std::array<Row, 38> table{{
    {"RFC1213-MIB::sysDescr", G::System, O},
    {"RFC1213-MIB::sysObjectID", G::System, O},
    {"RFC1213-MIB::sysUpTime", G::System, O},
    {"RFC1213-MIB::sysContact", G::System, O},
    {"RFC1213-MIB::sysName", G::System, O},
    {"RFC1213-MIB::sysLocation", G::System, O},
    {"RFC1213-MIB::sysServices", G::System, O},
    {"RFC1213-MIB::ifNumber", G::Interfaces, O},
    {"RFC1213-MIB::ifTable", G::Interfaces, S},
    {"IF-MIB::ifXTable", G::Interfaces, S},
    {"RFC1213-MIB::atTable", G::At, S},
    {"RFC1213-MIB::ip", G::Ip, S},
    {"IP-MIB::ipAddressTable", G::Ip, S},
    {"RFC1213-MIB::tcp", G::Tcp, S},
    {"RFC1213-MIB::udp", G::Udp, S},
    {"HOST-RESOURCES-MIB::hrStorageTable", G::Storage, S},
    {"HOST-RESOURCES-MIB::hrDeviceTable", G::Storage, S},
    {"HOST-RESOURCES-MIB::hrDiskStorageTable", G::Storage, S},
    {"HOST-RESOURCES-MIB::hrPartitionTable", G::Storage, S},
    {"HOST-RESOURCES-MIB::hrFSTable", G::Storage, S},
    {"HOST-RESOURCES-MIB::hrProcessorTable", G::Processor, S},
    {"HOST-RESOURCES-MIB::hrSystem", G::HostSystem, S},
    {"HOST-RESOURCES-MIB::hrSWOSIndex", G::RunningSoftware, O},
    {"HOST-RESOURCES-MIB::hrSWRunTable", G::RunningSoftware, S},
    {"HOST-RESOURCES-MIB::hrSWRunPerfTable", G::RunningSoftware, S},
    {"HOST-RESOURCES-MIB::hrSWInstalledLastChange", G::InstalledSoftware, O},
    {"HOST-RESOURCES-MIB::hrSWInstalledLastUpdateTime", G::InstalledSoftware, O},
    {"HOST-RESOURCES-MIB::hrSWInstalledTable", G::InstalledSoftware, S},
    {"SNMP-USER-BASED-SM-MIB::usmUserSpinLock", G::UsmUsers, O},
    {"SNMP-USER-BASED-SM-MIB::usmUserTable", G::UsmUsers, S},
    {"SNMP-VIEW-BASED-ACM-MIB::vacmSecurityToGroupTable", G::Vacm, S},
    {"SNMP-VIEW-BASED-ACM-MIB::vacmAccessTable", G::Vacm, S},
    {"SNMP-VIEW-BASED-ACM-MIB::vacmViewSpinLock", G::Vacm, O},
    {"SNMP-VIEW-BASED-ACM-MIB::vacmViewTreeFamilyTable", G::Vacm, S},
    {"NET-SNMP-EXTEND-MIB::nsExtendNumEntries", G::Extend, O},
    {"NET-SNMP-EXTEND-MIB::nsExtendConfigTable", G::Extend, S},
    {"NET-SNMP-EXTEND-MIB::nsExtendOutput1Table", G::Extend, S},
    {"NET-SNMP-EXTEND-MIB::nsExtendOutput2Table", G::Extend, S},
}};

} // namespace

// Walks the table once and keeps each row whose group is listed. A group named twice therefore
// adds nothing twice, and an empty group list gives empty lists.
ProviderDescriptor descriptor(std::string_view name, std::span<const BuiltinGroup> groups) {
    ProviderDescriptor out{std::string(name), {}, {}};
    for (const auto& row : table) {
        if (std::ranges::find(groups, row.group) != groups.end()) {
            (row.kind == O ? out.objects : out.subtrees).emplace_back(row.name);
        }
    }
    return out;
}

// Allows a braced list of groups.
ProviderDescriptor descriptor(std::string_view name, std::initializer_list<BuiltinGroup> groups) {
    return descriptor(name, std::span(groups.begin(), groups.size()));
}

// Treats the single group as a span of length one.
ProviderDescriptor descriptor(std::string_view name, BuiltinGroup group) {
    return descriptor(name, std::span(&group, 1));
}

} // namespace quarvel::agent::builtin
