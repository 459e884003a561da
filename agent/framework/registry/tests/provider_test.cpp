/*
 * Checks two defaults of the provider API: a provider that does not override prepare_set refuses
 * every SET as not writable, and with_subtrees appends to the subtrees it is given.
 */
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/framework/registry/provider.hpp"

namespace quarvel::agent {
namespace {

// Overrides only descriptor, instance_oids and get, so prepare_set is the base class's default.
struct ReadOnly final : ManagedObjectProvider {
    ProviderDescriptor descriptor_{"read-only", {"RFC1213-MIB::sysName"}, {}};
    const ProviderDescriptor& descriptor() const override { return descriptor_; }
    ManagedResult<std::vector<snmp::Oid>> instance_oids() const override { return {}; }
    ManagedResult<std::optional<snmp::Value>> get(const RequestContext&,
                                                  const snmp::Oid&) const override {
        return std::nullopt;
    }
};

TEST(ManagedObjectProvider, DefaultPrepareSetRefusesAsNotWritable) {
    const ReadOnly provider;
    const snmp::VarBind binding{snmp::Oid{1, 3, 6, 1, 2, 1, 1, 5, 0},
                                snmp::Value::octet_string("x")};
    const auto prepared = provider.prepare_set(RequestContext{}, std::span(&binding, 1));
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), ManagedObjectError::not_writable());
}

TEST(ProviderDescriptor, WithSubtreesAppendsInOrder) {
    const std::vector<std::string> more{"B::b", "A::a"};
    const auto descriptor =
        ProviderDescriptor::with_subtrees(ProviderDescriptor{"p", {"X::x"}, {"C::c"}}, more);
    // The extra subtrees follow the existing ones in the order given, with no sorting. The objects
    // list is left as it was.
    EXPECT_EQ(descriptor.subtrees, (std::vector<std::string>{"C::c", "B::b", "A::a"}));
    EXPECT_EQ(descriptor.objects, (std::vector<std::string>{"X::x"}));
}

} // namespace
} // namespace quarvel::agent
