#pragma once

// The network group: the address-translation, ip, tcp and udp groups and ipAddressTable, served
// from one table merged from three sections. Each section is replaced only when its collection
// and build succeed, so a failing section keeps its previous instances while the others move on.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "agent/framework/refresh/periodic_group.hpp"
#include "agent/framework/refresh/refreshed_table_provider.hpp"
#include "agent/network/mib2/network_builders.hpp"
#include "agent/network/mib2/network_schemas.hpp"
#include "mib/registry.hpp"

namespace quarvel::agent::mib2 {

struct NetworkSwitches {
    bool address_translation = false;
    bool ip = false;
    bool tcp = false;
    bool udp = false;

    // The ip collection feeds both atTable and the ip objects.
    bool ip_section() const { return address_translation || ip; }
    bool any() const { return ip_section() || tcp || udp; }
};

// The publish step of the network group. Read-only.
class NetworkGroup {
public:
    // Checks the seven tables and thirty-eight scalars in `mibs` (whatever the switches) and
    // makes the group's tables, which serve the enabled sections built from empty samples until
    // the group publishes.
    static ManagedResult<std::shared_ptr<NetworkGroup>> create(const mib::MibRegistry& mibs,
                                                               NetworkSwitches switches);

    // Rebuilds each section that has a sample and serves the merged result; a section whose
    // collection or build failed keeps its instances. The first section error is returned after
    // the others are published; when the registry refuses the new instances, nothing changes and
    // its error is returned. Only the refresh job publishes: calls never overlap.
    ManagedResult<void> publish(SectionResult<IpSample> ip, SectionResult<TcpSample> tcp,
                                SectionResult<UdpSample> udp, std::uint32_t now);

    // The provider the registry serves the group's instances from.
    const std::shared_ptr<RefreshedTableProvider>& tables() const { return tables_; }

    // A table built from a sample's entries, with those entries: a refresh that brings the
    // same entries keeps it instead of building it again.
    template <class Entry, class Rows>
    struct KeptRows {
        std::vector<Entry> entries;
        Rows rows;
    };

    struct Sections {
        std::shared_ptr<const SnapshotTable> ip;
        // The tcp and udp scalars, and their tables apart.
        std::shared_ptr<const SnapshotTable> tcp;
        std::shared_ptr<const KeptRows<LinuxSocketEntry, TcpConnections>> tcp_rows;
        std::shared_ptr<const SnapshotTable> udp;
        std::shared_ptr<const KeptRows<UdpEndpointSample, SnapshotTable>> udp_rows;
        // Absent until an ip build of a publish succeeded.
        std::optional<IpAddressMemory> memory;
    };

    NetworkGroup(NetworkSchemas schemas, NetworkSwitches switches, Sections sections,
                 std::shared_ptr<RefreshedTableProvider> tables);

private:
    NetworkSchemas schemas_;
    NetworkSwitches switches_;
    std::shared_ptr<RefreshedTableProvider> tables_;
    // Read and replaced by the publisher alone.
    Sections sections_;
};

} // namespace quarvel::agent::mib2
