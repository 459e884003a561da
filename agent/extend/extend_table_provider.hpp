#pragma once

// The provider "net-snmp-extend": nsExtendNumEntries, nsExtendConfigTable, nsExtendOutput1Table
// and nsExtendOutput2Table served from the extension store, nsExtendConfigTable writable through
// RowStatus-driven SETs whose committed nonVolatile rows go to the managed extensions block.

#include <memory>
#include <optional>
#include <span>

#include "agent/config/config_file.hpp"
#include "agent/config/extend_config.hpp"
#include "agent/extend/extend_store.hpp"
#include "agent/extend/trigger_job.hpp"
#include "agent/framework/registry/snapshot_provider.hpp"
#include "agent/framework/table/instance_layout.hpp"
#include "mib/registry.hpp"

namespace quarvel::agent::extend {

class ExtendTableProvider final : public SnapshotProvider {
public:
    struct Created {
        std::shared_ptr<ExtendTableProvider> provider;
        std::shared_ptr<ExtendStore> store;
        ExtendTriggerJob job;
    };

    // Nothing when extensions are disabled. NET-SNMP-EXTEND-MIB must be loaded into `mibs`; its
    // tables must have the token (and line) indexes the instance layout assumes.
    static ManagedResult<std::optional<Created>>
    create(const mib::MibRegistry& mibs, ExtendSettings settings,
           std::span<const config::ExtendEntryConfig> configured,
           std::span<const config::PersistedExtendEntry> managed,
           std::shared_ptr<config::AgentConfigFile> config_file);

    // `layout` is resolve_layout() of the provider's descriptor.
    ExtendTableProvider(ProviderDescriptor descriptor, std::shared_ptr<const InstanceLayout> layout,
                        std::shared_ptr<ExtendStore> store);

    const ProviderDescriptor& descriptor() const override { return descriptor_; }
    ManagedResult<std::shared_ptr<const SnapshotTable>> table() const override;
    ManagedResult<std::unique_ptr<PreparedSet>>
    prepare_set(const RequestContext& context,
                std::span<const snmp::VarBind> bindings) const override;

private:
    ProviderDescriptor descriptor_;
    std::shared_ptr<const InstanceLayout> layout_;
    std::shared_ptr<ExtendStore> store_;
    StateSnapshots<ExtendState> snapshots_;
};

} // namespace quarvel::agent::extend
