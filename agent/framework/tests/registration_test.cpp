/*
 * Covers how ManagedObjectRegistry::register_provider checks a provider's descriptor against the
 * loaded MIBs. It also covers how declared subtrees expand into readable scalars and columns that
 * then check SET requests, and shows that a RegistrationHandle holds no strong reference to its
 * registry or provider. Described serves only its descriptor and a fixed list of instance OIDs.
 * Each refusal case gives a descriptor, an object limit and the exact error text expected.
 */
#include <gtest/gtest.h>

#include "agent/framework/builtin.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/framework/table/tests/mibs.hpp"

namespace quarvel::agent {
namespace {

using snmp::ErrorStatus;
using snmp::Oid;
using snmp::Value;
using testing::load_mibs;

// A provider with a descriptor and no instances.
class Described final : public ManagedObjectProvider {
public:
    explicit Described(ProviderDescriptor descriptor) : descriptor_(std::move(descriptor)) {}
    const ProviderDescriptor& descriptor() const override { return descriptor_; }
    ManagedResult<std::vector<Oid>> instance_oids() const override { return instances; }
    // Always answers with no value, so these tests exercise only registration and SET checks.
    ManagedResult<std::optional<Value>> get(const RequestContext&, const Oid&) const override {
        return std::nullopt;
    }
    std::vector<Oid> instances;
    // Kept the way table providers keep theirs.
    std::optional<RegistrationHandle> handle;

private:
    ProviderDescriptor descriptor_;
};

// The second limit is the object limit that each refusal case sets.
ManagedObjectRegistry make_loaded_registry(std::size_t max_objects = 100) {
    return ManagedObjectRegistry(load_mibs(), RegistryLimits{10, max_objects, 100, 1000, 100});
}

struct RegistrationRefusalCase {
    std::string_view label;
    // Built as name, object names, subtree names.
    ProviderDescriptor descriptor;
    std::size_t max_objects;
    std::string_view error;
    friend void PrintTo(const RegistrationRefusalCase& c, std::ostream* out) { *out << c.label; }
};

class RegisterDyn : public ::testing::TestWithParam<RegistrationRefusalCase> {};

TEST_P(RegisterDyn, RefusesWithText) {
    const auto& c = GetParam();
    auto registry = make_loaded_registry(c.max_objects);
    const auto got = registry.register_provider(std::make_shared<Described>(c.descriptor));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), c.error);
}

// names_over_limit declares two objects plus one subtree, three names against a limit of 2.
// expands_over_limit declares only two names, but atTable expands past 2. twice names atIfIndex
// directly and again through atTable. A name made only of whitespace counts as empty, and the
// unqualified ifIndex is refused as ambiguous. The last argument names each instance after its
// label.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterDyn,
    ::testing::Values(
        RegistrationRefusalCase{"blank_name",
                                {" \t", {"RFC1213-MIB::sysDescr"}, {}},
                                100,
                                "managed-object schema error: provider name cannot be empty"},
        RegistrationRefusalCase{
            "nothing", builtin::descriptor("p", std::span<const builtin::BuiltinGroup>{}), 100,
            "managed-object schema error: provider p declares no objects or subtrees"},
        RegistrationRefusalCase{
            "names_over_limit",
            {"p", {"RFC1213-MIB::sysDescr", "RFC1213-MIB::sysName"}, {"RFC1213-MIB::tcp"}},
            2,
            "managed-object limit exceeded: provider p exceeds the object limit 2"},
        RegistrationRefusalCase{
            "expands_over_limit",
            {"p", {"RFC1213-MIB::sysDescr"}, {"RFC1213-MIB::atTable"}},
            2,
            "managed-object limit exceeded: provider p expands beyond the object limit 2"},
        RegistrationRefusalCase{
            "twice",
            {"p", {"RFC1213-MIB::atIfIndex"}, {"RFC1213-MIB::atTable"}},
            100,
            "managed-object registration conflict: provider p declares the same object "
            "more than once"},
        RegistrationRefusalCase{
            "missing",
            {"p", {"RFC1213-MIB::nope"}, {}},
            100,
            "managed-object schema error: managed object RFC1213-MIB::nope is missing or "
            "ambiguous; use MODULE::object"},
        RegistrationRefusalCase{"ambiguous",
                                {"p", {"ifIndex"}, {}},
                                100,
                                "managed-object schema error: managed object ifIndex is missing or "
                                "ambiguous; use MODULE::object"},
        RegistrationRefusalCase{
            "group",
            {"p", {"RFC1213-MIB::system"}, {}},
            100,
            "managed-object schema error: managed object RFC1213-MIB::system is neither "
            "a scalar nor a table column"},
        RegistrationRefusalCase{
            "entry",
            {"p", {"RFC1213-MIB::ifEntry"}, {}},
            100,
            "managed-object schema error: managed object RFC1213-MIB::ifEntry is neither "
            "a scalar nor a table column"},
        RegistrationRefusalCase{
            "not_accessible",
            {"p", {"TEST-MIB::goodA"}, {}},
            100,
            "managed-object schema error: managed object TEST-MIB::goodA is not "
            "accessible"},
        RegistrationRefusalCase{
            "bad_table",
            {"p", {"TEST-MIB::badB"}, {}},
            100,
            "managed-object schema error: IMPLIED is only valid on the final table index"},
        RegistrationRefusalCase{
            "subtree_missing",
            {"p", {}, {"NOPE-MIB::x"}},
            100,
            "managed-object schema error: managed subtree NOPE-MIB::x is missing or "
            "ambiguous; use MODULE::object"},
        RegistrationRefusalCase{
            "subtree_hidden",
            {"p", {}, {"TEST-MIB::hiddenGroup"}},
            100,
            "managed-object schema error: managed subtree TEST-MIB::hiddenGroup contains "
            "no accessible scalars or columns"}),
    [](const auto& info) { return std::string(info.param.label); });

// Registers two subtree names and no direct objects. The scalar and the table columns they expand
// to are then used by execute_set to check values against the MIB.
TEST(RegisterDynClaims, SubtreesExpandToReadableScalarsAndColumns) {
    auto registry = make_loaded_registry();
    const auto provider = std::make_shared<Described>(
        ProviderDescriptor{"p", {}, {"TEST-MIB::testScalar", "TEST-MIB::goodTable"}});
    const Oid good_value{1, 3, 6, 1, 4, 1, 99999, 1, 1, 3};
    // The instances are the scalar's .0 and row 7.97 of the good table.
    provider->instances = {Oid{1, 3, 6, 1, 4, 1, 99999, 10, 0}, good_value.appended({7, 97})};
    ASSERT_TRUE(registry.register_provider(provider));

    const RequestContext context;
    const auto set = [&](Oid oid, Value value) {
        const snmp::VarBind binding{std::move(oid), std::move(value)};
        // Each set sends a single binding, so any failure reports set index 1.
        return registry.execute_set(context, std::span(&binding, 1));
    };
    const Oid good_note{1, 3, 6, 1, 4, 1, 99999, 1, 1, 4};
    // An integer into the note column fails with WrongType.
    EXPECT_EQ(set(good_note.appended({7, 97}), Value::integer(1)).error(),
              ManagedObjectError::set_failed("value does not match the MIB syntax",
                                             ErrorStatus::WrongType, 1));
    // Into the value column an integer has the right type, but 11 is refused as WrongValue.
    EXPECT_EQ(set(good_value.appended({7, 97}), Value::integer(11)).error(),
              ManagedObjectError::set_failed("value does not match the MIB syntax",
                                             ErrorStatus::WrongValue, 1));
    // A row index with no instance in the value column gives NoCreation rather than reaching the
    // provider.
    EXPECT_EQ(set(good_value.appended({101, 97}), Value::integer(1)).error(),
              ManagedObjectError::set_failed("object instance is not managed",
                                             ErrorStatus::NoCreation, 1));
    // A new row of a writable column reaches the provider.
    EXPECT_EQ(set(good_note.appended({8, 98}), Value::octet_string("n")).error(),
              ManagedObjectError::set_failed("managed object is not writable",
                                             ErrorStatus::NotWritable, 1));
    const Oid good_a{1, 3, 6, 1, 4, 1, 99999, 1, 1, 1};
    // goodA is not accessible, and registering it alone is refused above. Here only the failing
    // binding's index is checked.
    EXPECT_EQ(set(good_a.appended({7, 97}), Value::integer(1)).error().set_index(), 1u);
}

TEST(RegistrationHandle, KeepsNeitherTheRegistryNorItsProvidersAlive) {
    std::weak_ptr<Described> watched;
    std::optional<RegistrationHandle> kept;
    {
        auto registry = make_loaded_registry();
        auto provider =
            std::make_shared<Described>(builtin::descriptor("sys", builtin::BuiltinGroup::System));
        watched = provider;
        // The provider keeps its own handle, as table providers do. The test checks this does not
        // keep the provider or registry alive past the scope.
        provider->handle.emplace(registry.register_provider(provider).value());
        kept.emplace(*provider->handle);
        // Inside the scope the registry still exists, so refreshing succeeds.
        EXPECT_TRUE(kept->refresh_instances());
    }
    // The provider is gone even though a copy of its handle is still held, so the handle held no
    // strong reference to it.
    EXPECT_TRUE(watched.expired());
    // With the registry gone, refreshing through the handle fails with operation_failed.
    EXPECT_EQ(kept->refresh_instances().error(), ManagedObjectError::operation_failed());
}

} // namespace
} // namespace quarvel::agent
