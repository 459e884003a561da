#pragma once

// The provider "vacm": vacmSecurityToGroupTable, vacmAccessTable, vacmViewTreeFamilyTable and
// vacmViewSpinLock.0 served from the VACM store, writable through RowStatus-driven SETs whose
// committed changes go to the managed VACM block of the configuration file.

#include <memory>
#include <optional>
#include <span>

#include "agent/config/config_file.hpp"
#include "agent/config/vacm_config.hpp"
#include "agent/framework/registry/provider.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/framework/registry/snapshot_provider.hpp"
#include "agent/security/vacm/vacm_access.hpp"
#include "agent/security/vacm/vacm_instances.hpp"
#include "agent/security/vacm/vacm_schemas.hpp"
#include "agent/security/vacm/vacm_store.hpp"
#include "mib/registry.hpp"

namespace quarvel::agent::vacm {

class VacmTableProvider final : public SnapshotProvider {
public:
    // The provider and the access policy, sharing one new store.
    struct Created {
        std::shared_ptr<VacmTableProvider> provider;
        std::shared_ptr<const VacmAccessPolicy> policy;
    };

    // Nothing when VACM is disabled. SNMP-VIEW-BASED-ACM-MIB must be loaded into `mibs`.
    static ManagedResult<std::optional<Created>>
    create(const mib::MibRegistry& mibs, bool vacm_enabled,
           std::span<const config::VacmSecurityToGroupConfig> security_to_group,
           std::span<const config::VacmAccessConfig> access,
           std::span<const config::VacmViewConfig> views,
           std::shared_ptr<config::AgentConfigFile> config_file);

    // Stores the handle the registry returned for this provider, replacing any stored one.
    void set_registration(RegistrationHandle handle) const;
    // Rewrites the managed block from the current state (once, at start-up).
    ManagedResult<void> persist_configured_state() const;

    const ProviderDescriptor& descriptor() const override { return descriptor_; }
    // The instances of the store's current state.
    ManagedResult<std::shared_ptr<const SnapshotTable>> table() const override;
    ManagedResult<std::unique_ptr<PreparedSet>>
    prepare_set(const RequestContext& context,
                std::span<const snmp::VarBind> bindings) const override;

    VacmTableProvider(VacmSchemas schemas, std::shared_ptr<VacmStore> store);

private:
    ProviderDescriptor descriptor_;
    VacmSchemas schemas_;
    std::shared_ptr<VacmStore> store_;
    StateSnapshots<VacmState> snapshots_;
};

} // namespace quarvel::agent::vacm
