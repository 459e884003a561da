#pragma once

// The provider "usm-users": usmUserTable and usmUserSpinLock.0 (RFC 3414) served from the user
// store. Reads answer from a snapshot; a SET is prepared against a private copy of the users and
// committed or undone through the registry.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "agent/framework/registry/provider.hpp"
#include "agent/framework/registry/snapshot_provider.hpp"
#include "agent/framework/table/table_schema.hpp"
#include "agent/security/usm/usm_user_store.hpp"
#include "mib/registry.hpp"

namespace quarvel::agent::usm {

// The column number (last arc of the column OID) and user name an instance OID addresses.
struct UsmInstance {
    std::uint32_t column = 0;
    std::string user_name;
    friend bool operator==(const UsmInstance&, const UsmInstance&) = default;
};

class UsmUserTableProvider final : public SnapshotProvider {
public:
    // Null when `enabled` is off; a Schema error when the loaded SNMP-USER-BASED-SM-MIB does not
    // describe the table this provider serves.
    static ManagedResult<std::shared_ptr<UsmUserTableProvider>>
    create(const mib::MibRegistry& mib, bool enabled, std::shared_ptr<UsmUserStore> store);

    const ProviderDescriptor& descriptor() const override { return descriptor_; }
    // The instances of the store's current state.
    ManagedResult<std::shared_ptr<const SnapshotTable>> table() const override;
    ManagedResult<std::unique_ptr<PreparedSet>>
    prepare_set(const RequestContext& context,
                std::span<const snmp::VarBind> bindings) const override;

    // Every instance of `state` with its value; KeyChange columns read empty, usmUserCloneFrom
    // reads 0.0.
    ManagedResult<SnapshotTable> instances(const UsmUserState& state) const;
    // Only rows of the store's engine id with names of 1 to 32 UTF-8 octets decode.
    std::optional<UsmInstance> decode_instance(const snmp::Oid& oid) const;
    // The order bindings are applied in: the spin lock first, usmUserCloneFrom before the
    // protocols (privacy before authentication), the keys, the plain columns, the status last.
    int assignment_priority(const snmp::Oid& oid) const;

    UsmUserTableProvider(ProviderDescriptor descriptor,
                         std::shared_ptr<const InstanceLayout> layout, table::TableSchema schema,
                         snmp::Oid spin_lock_oid, std::shared_ptr<UsmUserStore> store);

private:
    ProviderDescriptor descriptor_;
    table::TableSchema schema_;
    // The readable columns in column order, usmUserSecurityName first.
    std::vector<snmp::Oid> columns_;
    snmp::Oid spin_lock_oid_;
    std::shared_ptr<UsmUserStore> store_;
    // The provider's layout, which its instances are written in.
    std::shared_ptr<const InstanceLayout> layout_;
    StateSnapshots<UsmUserState> snapshots_;
};

} // namespace quarvel::agent::usm
