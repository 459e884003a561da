/*
 * Collects one sample per host interface. Traffic statistics are refreshed first, then the
 * interfaces are listed without addresses but with sysfs data. The net class directory is opened
 * once and each interface's multicast count is read under it. Statistics persist in the object
 * across collections.
 */
#include "agent/network/interfaces/host_interface_collector.hpp"

#include "agent/platform/host_files.hpp"

namespace quarvel::agent::interfaces {

HostInterfaceCollector::HostInterfaceCollector(const std::filesystem::path& sys_root,
                                               const std::filesystem::path& proc_root)
    : lister_(sys_root), statistics_(proc_root), net_class_(sys_root / "class" / "net") {}

ManagedResult<std::vector<InterfaceSample>> HostInterfaceCollector::collect() {
    // Refreshed before listing so every sample of this collection reads the same counter set.
    statistics_.refresh();
    // The interface table holds no networks.
    auto listed = lister_.list({.addresses = false, .sysfs = true});
    if (!listed) {
        // Any listing failure becomes a bare OperationFailed; the lister's own error is not passed
        // on.
        return std::unexpected(ManagedObjectError::operation_failed());
    }
    // Opened once per collection and shared by every received_multicast call below.
    const auto net_class = platform::open_directory(net_class_);
    std::vector<InterfaceSample> samples;
    samples.reserve(listed->size());
    for (const auto& interface : *listed) {
        samples.push_back(sample_from_host(interface, network_data(statistics_, interface),
                                           received_multicast(net_class.get(), interface.name)));
    }
    return samples;
}

} // namespace quarvel::agent::interfaces
