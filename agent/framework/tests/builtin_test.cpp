/*
 * Checks builtin::descriptor: the name is kept as given, spaces included, and each group
 * contributes scalar objects, table subtrees or both.
 */
#include <gtest/gtest.h>

#include "agent/framework/builtin.hpp"

namespace quarvel::agent::builtin {
namespace {

using Names = std::vector<std::string>;

// Tcp is passed before At, yet atTable comes first, so subtree order does not follow argument
// order. System adds only scalars, Vacm adds one scalar and three tables, and an empty group list
// gives empty lists.
TEST(BuiltinDescriptor, TableOrderWhateverTheGroupOrder) {
    const auto network = descriptor("mib2-network", {BuiltinGroup::Tcp, BuiltinGroup::At});
    EXPECT_EQ(network.name, "mib2-network");
    EXPECT_EQ(network.objects, Names{});
    EXPECT_EQ(network.subtrees, (Names{"RFC1213-MIB::atTable", "RFC1213-MIB::tcp"}));

    const auto system = descriptor("mib2-system", BuiltinGroup::System);
    EXPECT_EQ(system.objects,
              (Names{"RFC1213-MIB::sysDescr", "RFC1213-MIB::sysObjectID", "RFC1213-MIB::sysUpTime",
                     "RFC1213-MIB::sysContact", "RFC1213-MIB::sysName", "RFC1213-MIB::sysLocation",
                     "RFC1213-MIB::sysServices"}));
    EXPECT_EQ(system.subtrees, Names{});

    const auto vacm = descriptor("vacm", BuiltinGroup::Vacm);
    EXPECT_EQ(vacm.objects, Names{"SNMP-VIEW-BASED-ACM-MIB::vacmViewSpinLock"});
    EXPECT_EQ(vacm.subtrees, (Names{"SNMP-VIEW-BASED-ACM-MIB::vacmSecurityToGroupTable",
                                    "SNMP-VIEW-BASED-ACM-MIB::vacmAccessTable",
                                    "SNMP-VIEW-BASED-ACM-MIB::vacmViewTreeFamilyTable"}));

    const auto none = descriptor(" x ", std::span<const BuiltinGroup>{});
    EXPECT_EQ(none.name, " x ");
    EXPECT_TRUE(none.objects.empty() && none.subtrees.empty());
}

} // namespace
} // namespace quarvel::agent::builtin
