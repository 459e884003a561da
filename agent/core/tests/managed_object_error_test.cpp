#include <gtest/gtest.h>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/provider.hpp"

namespace quarvel::agent {
namespace {

using snmp::ErrorStatus;

TEST(ManagedObjectError, EveryKindRendersItsTextAndStatus) {
    struct Case {
        ManagedObjectError error;
        std::string_view text;
        ErrorStatus status;
    };
    const Case cases[] = {
        {ManagedObjectError::schema("x"), "managed-object schema error: x", ErrorStatus::GenErr},
        {ManagedObjectError::registration_conflict("x"), "managed-object registration conflict: x",
         ErrorStatus::GenErr},
        {ManagedObjectError::invalid_value("x"), "managed-object value is invalid: x",
         ErrorStatus::WrongValue},
        {ManagedObjectError::not_writable(), "managed object is not writable",
         ErrorStatus::NotWritable},
        {ManagedObjectError::resource_unavailable(), "managed-object resource is unavailable",
         ErrorStatus::ResourceUnavailable},
        {ManagedObjectError::operation_failed(), "managed-object operation failed",
         ErrorStatus::GenErr},
        {ManagedObjectError::limit_exceeded("x"), "managed-object limit exceeded: x",
         ErrorStatus::ResourceUnavailable},
        {ManagedObjectError::set_failed("x", ErrorStatus::CommitFailed, 2),
         "managed-object SET failed with commitFailed at variable binding 2: x",
         ErrorStatus::CommitFailed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(c.error.error_status(), c.status) << c.text;
    }
}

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
    EXPECT_EQ(descriptor.subtrees, (std::vector<std::string>{"C::c", "B::b", "A::a"}));
    EXPECT_EQ(descriptor.objects, (std::vector<std::string>{"X::x"}));
}

} // namespace
} // namespace quarvel::agent
