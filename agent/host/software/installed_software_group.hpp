#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "agent/framework/refresh/refreshed_table_provider.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/host/software/installed_products.hpp"

namespace quarvel::agent::software {

// The instance OIDs the group fills: hrSWInstalledLastChange.0, hrSWInstalledLastUpdateTime.0 and
// the column OIDs of hrSWInstalledTable (index, name, ID, type, date).
struct InstalledSoftwareColumns {
    snmp::Oid last_change;
    snmp::Oid last_update_time;
    std::array<snmp::Oid, 5> installed;
    // The group's layout, which the instances are written in.
    std::shared_ptr<const InstanceLayout> layout;
};

// Builds and checks the table's schema and resolves the two scalars in the registry's MIBs.
ManagedResult<InstalledSoftwareColumns>
load_installed_software_columns(const mib::MibRegistry& mibs);

// The instances of `products`, already normalized, row i + 1 being products[i], with the two time
// stamps (hundredths of a second since the agent started).
ManagedResult<SnapshotTable>
build_installed_software_table(const InstalledSoftwareColumns& columns,
                               const std::vector<InstalledProduct>& products,
                               std::uint32_t last_change, std::uint32_t now);

// The publish step of the installed-software group: hrSWInstalledLastChange,
// hrSWInstalledLastUpdateTime and hrSWInstalledTable written from a scan and published through
// its tables. Read-only.
class InstalledSoftwareGroup {
public:
    // Its tables serve both scalars as 0 and no row until the first publish.
    static ManagedResult<std::shared_ptr<InstalledSoftwareGroup>>
    create(InstalledSoftwareColumns columns);

    InstalledSoftwareGroup(InstalledSoftwareColumns columns,
                           std::shared_ptr<RefreshedTableProvider> tables);

    // Serves the scanned `products` from now on, stamped `now` (hundredths of a second since the
    // agent started); the last change moves to it when a product came, went or changed its
    // identity or label. A refused publish changes nothing. Only the refresh job publishes: calls
    // never overlap.
    ManagedResult<void> publish(std::vector<InstalledProduct> products, std::uint32_t now);

    // The provider the registry serves the group's instances from.
    const std::shared_ptr<RefreshedTableProvider>& tables() const { return tables_; }

private:
    InstalledSoftwareColumns columns_;
    std::shared_ptr<RefreshedTableProvider> tables_;
    // The products and last change served now; touched by publish only.
    std::vector<InstalledProduct> products_;
    std::uint32_t last_change_ = 0;
};

} // namespace quarvel::agent::software
