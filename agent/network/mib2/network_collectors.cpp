/*
 * Reads the samples of the ip, tcp and udp sections from /proc/net and the interface lister, and
 * turns each listed interface into the ip section's view of it, with an origin and status for
 * every address. The lister supplies the interfaces. The snmp counter file supplies the protocol
 * counters through tables of names and member pointers. The route, neighbor and socket readers
 * fill the rest. Each collect call reads its files again and returns either a whole sample or the
 * first error; nothing is kept between calls.
 */
#include "agent/network/mib2/network_collectors.hpp"

#include <string_view>

#include "agent/platform/proc_net_tables.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::mib2 {
namespace {

// IFA_F_* address flags (linux/if_addr.h).
constexpr std::uint32_t address_temporary = 0x01;
constexpr std::uint32_t address_dad_failed = 0x08;
constexpr std::uint32_t address_deprecated = 0x20;
constexpr std::uint32_t address_tentative = 0x40;
constexpr std::uint32_t address_permanent = 0x80;

// One counter of a protocol section and the sample member it fills.
template <class Sample>
struct CounterField {
    // The field name under the protocol's section in the snmp table, matched as the table spells
    // it.
    std::string_view name;
    // A pointer to a 64-bit member, so that one loop can fill the counters of any sample type.
    std::uint64_t Sample::*member;
};

// `N` is deduced from the array, so each table below is read in full without a separate count.
template <class Sample, std::size_t N>
void read_counters(const SnmpTable& table, std::string_view protocol,
                   const CounterField<Sample> (&fields)[N], Sample& sample) {
    for (const auto& field : fields) {
        // Each field is filled from `protocol_value`'s result for that name, with no check of its
        // own here.
        sample.*field.member = platform::protocol_value(table, protocol, field.name);
    }
}

constexpr CounterField<IpCounters> ip_counters[] = {
    {"InReceives", &IpCounters::in_receives},
    {"InHdrErrors", &IpCounters::in_hdr_errors},
    {"InAddrErrors", &IpCounters::in_addr_errors},
    {"ForwDatagrams", &IpCounters::forw_datagrams},
    {"InUnknownProtos", &IpCounters::in_unknown_protos},
    {"InDiscards", &IpCounters::in_discards},
    {"InDelivers", &IpCounters::in_delivers},
    {"OutRequests", &IpCounters::out_requests},
    {"OutDiscards", &IpCounters::out_discards},
    {"OutNoRoutes", &IpCounters::out_no_routes},
    {"ReasmReqds", &IpCounters::reasm_reqds},
    {"ReasmOKs", &IpCounters::reasm_oks},
    {"ReasmFails", &IpCounters::reasm_fails},
    {"FragOKs", &IpCounters::frag_oks},
    {"FragFails", &IpCounters::frag_fails},
    {"FragCreates", &IpCounters::frag_creates},
    {"RoutingDiscards", &IpCounters::routing_discards},
};

constexpr CounterField<TcpSample> tcp_counters[] = {
    {"ActiveOpens", &TcpSample::active_opens},
    {"PassiveOpens", &TcpSample::passive_opens},
    {"AttemptFails", &TcpSample::attempt_fails},
    {"EstabResets", &TcpSample::estab_resets},
    {"InSegs", &TcpSample::in_segs},
    {"OutSegs", &TcpSample::out_segs},
    {"RetransSegs", &TcpSample::retrans_segs},
    {"InErrs", &TcpSample::in_errs},
    {"OutRsts", &TcpSample::out_rsts},
};

constexpr CounterField<UdpSample> udp_counters[] = {
    {"InDatagrams", &UdpSample::in_datagrams},
    {"NoPorts", &UdpSample::no_ports},
    {"InErrors", &UdpSample::in_errors},
    {"OutDatagrams", &UdpSample::out_datagrams},
};

// The fields of `protocol`; ResourceUnavailable when the table has no such section.
ManagedResult<const std::map<std::string, std::int64_t, std::less<>>*>
section(const SnmpTable& table, std::string_view protocol) {
    // The lookup uses a string_view against the map's transparent comparator, so no string is
    // built.
    const auto found = table.find(protocol);
    if (found == table.end()) {
        return std::unexpected(ManagedObjectError::resource_unavailable());
    }
    return &found->second;
}

std::uint32_t ipv6_origin(const platform::Ipv6Network& network) {
    // The temporary flag is checked first, so a temporary address counts as random even when other
    // flags are set.
    if ((network.flags & address_temporary) != 0) {
        return 6; // random
    }
    // The kernel marks its own link-local addresses permanent.
    if (network.address[0] == 0xfe && (network.address[1] & 0xc0) == 0x80) {
        return 5; // linklayer
    }
    return (network.flags & address_permanent) != 0 ? 2 : 1; // manual, other
}

std::uint32_t ipv6_status(const platform::Ipv6Network& network, bool up) {
    // The flags are checked in a fixed order: a failed duplicate check outranks tentative, and
    // tentative outranks deprecated. Only an address with none of them takes its status from
    // whether the interface is up.
    if ((network.flags & address_dad_failed) != 0) {
        return 7;
    }
    if ((network.flags & address_tentative) != 0) {
        return 6;
    }
    if ((network.flags & address_deprecated) != 0) {
        return 2;
    }
    return up ? 1 : 4;
}

} // namespace

NetworkInterface network_interface(const platform::ListedInterface& listed) {
    // The interface's up state is computed once and shared by every address's status below.
    const bool up = platform::operationally_up(listed);
    NetworkInterface out;
    out.name = listed.name;
    out.index = listed.index;
    out.up = up;
    out.broadcast = (listed.flags & platform::interface_flags::broadcast) != 0;
    out.point_to_point = (listed.flags & platform::interface_flags::point_to_point) != 0;
    for (const auto& network : listed.ipv4) {
        const bool link_local = network.address[0] == 169 && network.address[1] == 254;
        out.ipv4.push_back({.address = network.address,
                            .origin = link_local ? 5U : 1U,
                            .status = up ? 1U : 4U,
                            .prefix_length = network.prefix_length});
    }
    for (const auto& network : listed.ipv6) {
        out.ipv6.push_back({.address = network.address,
                            .origin = ipv6_origin(network),
                            .status = ipv6_status(network, up)});
    }
    return out;
}

NetworkCollectors::NetworkCollectors(std::filesystem::path proc_root,
                                     const std::filesystem::path& sys_root)
    : net_(std::move(proc_root) / "net"), lister_(sys_root) {}

ManagedResult<IpSample> NetworkCollectors::collect_ip() const {
    // The ip section needs the index, name, state and addresses: nothing sysfs holds.
    const auto listed = lister_.list({.addresses = true, .sysfs = false});
    // The lister's own error is dropped and reported as operation_failed.
    if (!listed) {
        return std::unexpected(ManagedObjectError::operation_failed());
    }
    return collect_ip(*listed);
}

ManagedResult<IpSample>
NetworkCollectors::collect_ip(const std::vector<platform::ListedInterface>& listed) const {
    IpSample sample;
    platform::InterfaceLookup lookup;
    for (const auto& interface : listed) {
        // Only indexes from 1 to 2147483647, the largest signed 32-bit value, are kept. An
        // interface outside that range is left out of the interfaces and of the lookup, so routes
        // and ARP lines naming it are parsed without it.
        if (interface.index >= 1 && interface.index <= 2147483647) {
            sample.interfaces.push_back(network_interface(interface));
            lookup.add(interface);
        }
    }

    QUARVEL_TRY_ASSIGN(const auto table, platform::read_linux_snmp(net_));
    QUARVEL_TRY_ASSIGN(const auto* ip, section(table, "Ip"));
    read_counters(table, "Ip", ip_counters, sample.counters);
    sample.default_ttl = platform::bounded_value(*ip, "DefaultTTL", 64);
    sample.reasm_timeout = platform::bounded_value(*ip, "ReasmTimeout", 0);
    const auto forwarding = ip->find("Forwarding");
    // Forwarding is on only when the field is present and exactly 1. A missing field or any other
    // value, such as 2, gives false.
    sample.forwarding = forwarding != ip->end() && forwarding->second == 1;

    // Route and ARP lines name interfaces, whose names are octets: both are parsed as such.
    QUARVEL_TRY(platform::read_linux_routes(net_, lookup, sample.routes));
    QUARVEL_TRY(platform::read_linux_neighbors(net_, lookup, sample.neighbors));
    return sample;
}

ManagedResult<TcpSample> NetworkCollectors::collect_tcp() const {
    QUARVEL_TRY_ASSIGN(const auto table, platform::read_linux_snmp(net_));
    TcpSample sample;
    // The sockets are read before the Tcp section is checked. A failure of either returns that
    // error and no partial sample.
    QUARVEL_TRY_ASSIGN(sample.connections, platform::read_linux_sockets(net_, "tcp", true));
    QUARVEL_TRY_ASSIGN(const auto* tcp, section(table, "Tcp"));
    read_counters(table, "Tcp", tcp_counters, sample);
    sample.rto_algorithm = platform::bounded_value(*tcp, "RtoAlgorithm", 1);
    sample.rto_min = platform::bounded_value(*tcp, "RtoMin", 0);
    sample.rto_max = platform::bounded_value(*tcp, "RtoMax", 0);
    const auto max_conn = tcp->find("MaxConn");
    // A missing MaxConn gives -1. Otherwise the value is cut to its low 32 bits and read as
    // signed: a reported -1 passes as all ones in 64 bits, becomes 0xffffffff in 32 bits, and
    // comes back as -1.
    sample.max_conn = max_conn == tcp->end() ? -1
                                             : static_cast<std::int32_t>(static_cast<std::uint32_t>(
                                                   static_cast<std::uint64_t>(max_conn->second)));
    return sample;
}

ManagedResult<UdpSample> NetworkCollectors::collect_udp() const {
    QUARVEL_TRY_ASSIGN(const auto table, platform::read_linux_snmp(net_));
    QUARVEL_TRY_ASSIGN(const auto entries, platform::read_linux_sockets(net_, "udp", false));
    // The section pointer is not needed, because the counters read the table directly. The call
    // only makes a missing Udp section fail the collection.
    QUARVEL_TRY(section(table, "Udp"));
    UdpSample sample;
    sample.endpoints.reserve(entries.size());
    for (const auto& entry : entries) {
        // Only the local address and port of each socket are kept; the udp entries need nothing
        // else.
        sample.endpoints.push_back({.address = entry.local_address, .port = entry.local_port});
    }
    read_counters(table, "Udp", udp_counters, sample);
    return sample;
}

} // namespace quarvel::agent::mib2
