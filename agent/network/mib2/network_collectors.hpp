#pragma once

// The three collectors of the network group: the ip sample (interfaces, routes, ARP cache, Ip
// counters), the tcp sample and the udp sample, each read afresh from /proc/net and the
// interface lister, complete or failing as a whole. Blocking; no state, no locks.

#include <filesystem>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/network/mib2/network_samples.hpp"
#include "agent/platform/interface_lister.hpp"
#include "agent/platform/listed_interface.hpp"

namespace quarvel::agent::mib2 {

// One listed interface as the ip section sees it, with its addresses' origin and status.
NetworkInterface network_interface(const platform::ListedInterface& listed);

class NetworkCollectors {
public:
    // `proc_root` and `sys_root` stand for /proc and /sys.
    NetworkCollectors(std::filesystem::path proc_root, const std::filesystem::path& sys_root);

    ManagedResult<IpSample> collect_ip() const;
    // The ip sample of interfaces already listed.
    ManagedResult<IpSample> collect_ip(const std::vector<platform::ListedInterface>& listed) const;
    ManagedResult<TcpSample> collect_tcp() const;
    ManagedResult<UdpSample> collect_udp() const;

private:
    std::filesystem::path net_;
    platform::InterfaceLister lister_;
};

} // namespace quarvel::agent::mib2
