/*
 * Provides a usmUserTable test bench that drives SETs through a real registry. UsmTable creates a
 * UsmUserStore, a UsmUserTableProvider over it and a ManagedObjectRegistry, registers the provider
 * and hands the registration handle back to the store. A SET sent through set therefore runs the
 * registry's full prepare, commit and undo path, and row reads the result back from the store's
 * current state. The OID helpers encode column instances with a row index made of engine ID and
 * user name. FailingProvider lets a test add a second provider whose commit always fails.
 */
#pragma once

// usmUserTable served through a real registry over a user store, and the OIDs of its instances.

#include <gtest/gtest.h>

#include "agent/framework/registry/registry.hpp"
#include "agent/framework/table/tests/mibs.hpp"
#include "agent/security/usm/tests/usm_user_fixture.hpp"
#include "agent/security/usm/usm_user_columns.hpp"
#include "agent/security/usm/usm_user_table.hpp"

namespace quarvel::agent::usm::testing {

// A scalar instance, hence the trailing 0.
inline const snmp::Oid spin_lock_oid{1, 3, 6, 1, 6, 3, 15, 1, 2, 1, 0};

// Authentication and privacy protocol identifiers.
inline const snmp::Oid no_auth{1, 3, 6, 1, 6, 3, 10, 1, 1, 1};
inline const snmp::Oid sha1{1, 3, 6, 1, 6, 3, 10, 1, 1, 3};
inline const snmp::Oid no_priv{1, 3, 6, 1, 6, 3, 10, 1, 2, 1};
inline const snmp::Oid des{1, 3, 6, 1, 6, 3, 10, 1, 2, 2};
inline const snmp::Oid aes128{1, 3, 6, 1, 6, 3, 10, 1, 2, 4};

// usmUserEntry columns as the tests use them: 3 name, 4 clone-from, 5 and 8 protocols, 6/7 and
// 9/10 key changes, 11 public, 12 storage type, 13 status.
inline snmp::Oid column_oid(std::uint32_t column) {
    return snmp::Oid{1, 3, 6, 1, 6, 3, 15, 1, 2, 2, 1, column};
}

// The instance of `column` for `name` in a row of `engine`.
inline snmp::Oid instance(std::uint32_t column, std::string_view name,
                          const snmp::Bytes& engine = engine_id) {
    // Each index octet string is written as its length followed by one sub-identifier per octet;
    // for the name "new" this appends 3, 110, 101, 119.
    auto oid = column_oid(column);
    oid.push_back(static_cast<std::uint32_t>(engine.size()));
    for (const auto octet : engine) {
        oid.push_back(octet);
    }
    oid.push_back(static_cast<std::uint32_t>(name.size()));
    for (const auto c : name) {
        // Going through uint8_t keeps chars above 127 from sign-extending into huge
        // sub-identifiers.
        oid.push_back(static_cast<std::uint8_t>(c));
    }
    return oid;
}

inline snmp::VarBind bind(snmp::Oid oid, snmp::Value value) {
    return {std::move(oid), std::move(value)};
}

inline snmp::Value octets(const std::string& text) {
    return snmp::Value::octet_string(std::string_view(text));
}

// Binary overload, used for key-change values.
inline snmp::Value octets(std::span<const std::uint8_t> bytes) {
    return snmp::Value::octet_string(snmp::Bytes(bytes.begin(), bytes.end()));
}

inline snmp::Value number(std::int32_t value) {
    return snmp::Value::integer(value);
}

// A v3 SET under USM (model 3) made as user, with the context name left empty.
inline RequestContext usm_context(std::string user) {
    RequestContext context;
    context.security_name = std::move(user);
    context.version = snmp::SnmpVersion::V3;
    context.security_model = 3;
    context.is_set = true;
    return context;
}

// Material is compared with EXPECT_TRUE so that a failure never prints key octets.
inline snmp::AgentUsmSecurityMaterial material_of(const snmp::AgentUsmUser& user) {
    return snmp::AgentUsmSecurityMaterial::from_credentials(user.credentials, engine_id).value();
}

// Claims TEST-MIB::goodValue and fails every commit.
class FailingProvider final : public ManagedObjectProvider {
public:
    static snmp::Oid instance_oid() { return snmp::Oid{1, 3, 6, 1, 4, 1, 99999, 1, 1, 3, 1, 'x'}; }
    const ProviderDescriptor& descriptor() const override { return descriptor_; }
    ManagedResult<std::vector<snmp::Oid>> instance_oids() const override {
        return std::vector<snmp::Oid>{instance_oid()};
    }
    ManagedResult<std::optional<snmp::Value>> get(const RequestContext&,
                                                  const snmp::Oid&) const override {
        return snmp::Value::integer(0);
    }
    // Preparing always succeeds, so the failure only comes at commit, after earlier providers may
    // already have committed and must be undone.
    ManagedResult<std::unique_ptr<PreparedSet>>
    prepare_set(const RequestContext&, std::span<const snmp::VarBind>) const override {
        return std::make_unique<Failing>();
    }

private:
    struct Failing final : PreparedSet {
        ManagedResult<void> commit() override {
            return std::unexpected(ManagedObjectError::operation_failed());
        }
        // Nothing was committed here, so undo has nothing to revert and reports success.
        ManagedResult<void> undo() override { return {}; }
    };
    // Claims the TEST-MIB object so the registry routes bindings for instance_oid here.
    ProviderDescriptor descriptor_{"failing", {"TEST-MIB::goodValue"}, {}};
};

// Members are built in declaration order; provider's initializer uses registry.mib(), so registry
// must stay declared above provider.
struct UsmTable {
    std::shared_ptr<UsmUserStore> store;
    ManagedObjectRegistry registry{agent::testing::load_mibs(),
                                   RegistryLimits{100, 100, 10000, 100000, 100000}};
    std::shared_ptr<UsmUserTableProvider> provider;

    explicit UsmTable(std::vector<snmp::AgentUsmUser> users,
                      std::vector<config::PersistedUsmUser> persisted = {},
                      std::shared_ptr<config::AgentConfigFile> file = nullptr,
                      const UserAccessMap& access = {})
        : store(UsmUserStore::create(engine_id, users, access, persisted, std::move(file), true)
                    .value()),
          provider(UsmUserTableProvider::create(registry.mib(), true, store).value()) {
        // The store keeps the handle; the SET tests then see new and undone rows in registry
        // snapshots straight away.
        auto handle = registry.register_provider(provider);
        EXPECT_TRUE(handle);
        store->set_registration(std::move(*handle));
    }

    ManagedResult<void> set(const RequestContext& context, std::vector<snmp::VarBind> bindings) {
        return registry.execute_set(context, bindings);
    }
    // The provider's own refusal, with its message and the position among `bindings`.
    ManagedObjectError refusal(const RequestContext& context, std::vector<snmp::VarBind> bindings) {
        auto prepared = provider->prepare_set(context, bindings);
        EXPECT_FALSE(prepared);
        // If prepare unexpectedly succeeded, the expectation has already failed and
        // operation_failed is returned so the caller still gets an error.
        return prepared ? ManagedObjectError::operation_failed() : prepared.error();
    }
    std::optional<UsmRow> row(std::string_view name) const {
        // The row is copied out of the current state, so it stays as read even when a later SET
        // replaces the state.
        const auto state = store->current();
        const auto found = state->users.find(name);
        return found == state->users.end() ? std::nullopt : std::optional(found->second);
    }
};

} // namespace quarvel::agent::usm::testing
