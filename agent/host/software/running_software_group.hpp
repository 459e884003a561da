#pragma once

#include <array>
#include <memory>
#include <vector>

#include "agent/framework/registry/provider.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/host/software/process_samples.hpp"

namespace quarvel::agent::software {

// The instance OIDs the group fills: hrSWOSIndex.0, then the column OIDs of hrSWRunTable (index,
// name, ID, path, parameters, type, status) and hrSWRunPerfTable (CPU, memory).
struct RunningSoftwareColumns {
    snmp::Oid os_index;
    std::array<snmp::Oid, 7> run;
    std::array<snmp::Oid, 2> perf;
    // The group's layout, which the instances are written in.
    std::shared_ptr<const InstanceLayout> layout;
};

// Builds and checks the two tables' schemas and resolves hrSWOSIndex in the registry's MIBs.
ManagedResult<RunningSoftwareColumns> load_running_software_columns(const mib::MibRegistry& mibs);

// The instances of `samples`: one row per process id, the process of id 1 (else the lowest id)
// being the operating system. Two samples with one id are a RegistrationConflict.
ManagedResult<SnapshotTable> build_running_software_table(const RunningSoftwareColumns& columns,
                                                          std::vector<ProcessSample> samples);

// The subtrees the running-software group claims: hrSWOSIndex, hrSWRunTable and hrSWRunPerfTable.
ProviderDescriptor running_descriptor();

} // namespace quarvel::agent::software
