#pragma once

// One collection of the interfaces group: the traffic counters refreshed, the interfaces listed,
// one sample per listed interface. Blocking: it reads the kernel.

#include <filesystem>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/network/interfaces/interface_sample.hpp"
#include "agent/platform/interface_lister.hpp"
#include "agent/platform/traffic_statistics.hpp"

namespace quarvel::agent::interfaces {

class HostInterfaceCollector {
public:
    // `sys_root` and `proc_root` stand for /sys and /proc.
    HostInterfaceCollector(const std::filesystem::path& sys_root,
                           const std::filesystem::path& proc_root);

    // The samples in the lister's order; OperationFailed when the interfaces cannot be listed.
    ManagedResult<std::vector<InterfaceSample>> collect();

private:
    platform::InterfaceLister lister_;
    // Kept between collections and refreshed in place.
    platform::TrafficStatistics statistics_;
    std::filesystem::path net_class_;
};

} // namespace quarvel::agent::interfaces
