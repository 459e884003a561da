#include "agent/network/mib2/network_collectors.hpp"

#include <optional>
#include <string_view>

#include "agent/network/mib2/proc_net_parsers.hpp"
#include "agent/network/mib2/proc_net_text.hpp"
#include "agent/platform/bounded_read.hpp"
#include "agent/platform/file_lines.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::mib2 {
namespace {

constexpr std::size_t snmp_limit = 8 * 1024 * 1024;

// IFA_F_* address flags (linux/if_addr.h).
constexpr std::uint32_t address_temporary = 0x01;
constexpr std::uint32_t address_dad_failed = 0x08;
constexpr std::uint32_t address_deprecated = 0x20;
constexpr std::uint32_t address_tentative = 0x40;
constexpr std::uint32_t address_permanent = 0x80;

// One counter of a protocol section and the sample member it fills.
template <class Sample>
struct CounterField {
    std::string_view name;
    std::uint64_t Sample::*member;
};

template <class Sample, std::size_t N>
void read_counters(const SnmpTable& table, std::string_view protocol,
                   const CounterField<Sample> (&fields)[N], Sample& sample) {
    for (const auto& field : fields) {
        sample.*field.member = protocol_value(table, protocol, field.name);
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

std::string_view text_of(const snmp::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Hands `parse` the lines of the table at `path` after its header, a block at a time, to the
// file's end: the tables are never held whole, however long they are.
template <class Parse>
ManagedResult<void> read_table_rows(const std::filesystem::path& path, Parse parse) {
    bool header = true;
    return platform::read_line_blocks(path, [&](std::string_view block) -> ManagedResult<void> {
        if (header) {
            take_line(block);
            header = false;
        }
        return parse(block);
    });
}

// /proc/net/snmp, a few lines of counters, read whole and parsed.
ManagedResult<SnmpTable> read_snmp(const std::filesystem::path& net) {
    QUARVEL_TRY_ASSIGN(const auto bytes, platform::read_file_bounded(net / "snmp", snmp_limit));
    return parse_linux_snmp(text_of(bytes));
}

// The fields of `protocol`; ResourceUnavailable when the table has no such section.
ManagedResult<const std::map<std::string, std::int64_t, std::less<>>*>
section(const SnmpTable& table, std::string_view protocol) {
    const auto found = table.find(protocol);
    if (found == table.end()) {
        return std::unexpected(ManagedObjectError::resource_unavailable());
    }
    return &found->second;
}

std::uint32_t ipv6_origin(const platform::Ipv6Network& network) {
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

// The socket table `name` and, when it can be read at all, its IPv6 twin `name`6.
ManagedResult<std::vector<LinuxSocketEntry>> read_sockets(const std::filesystem::path& net,
                                                          std::string_view name, bool tcp) {
    std::vector<LinuxSocketEntry> entries;
    QUARVEL_TRY(read_table_rows(net / name, [&](std::string_view rows) {
        return parse_linux_socket_rows(rows, {.tcp = tcp, .ipv6 = false}, entries);
    }));
    // What the twin gave is kept only when it was read to its end; what does not parse fails.
    const auto v4_count = entries.size();
    std::optional<ManagedObjectError> malformed;
    const auto v6_read =
        read_table_rows(net / (std::string(name) + "6"), [&](std::string_view rows) {
            auto parsed = parse_linux_socket_rows(rows, {.tcp = tcp, .ipv6 = true}, entries);
            if (!parsed) {
                malformed = parsed.error();
            }
            return parsed;
        });
    if (malformed) {
        return std::unexpected(std::move(*malformed));
    }
    if (!v6_read) {
        entries.resize(v4_count);
    }
    return entries;
}

} // namespace

NetworkInterface network_interface(const platform::ListedInterface& listed) {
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
    if (!listed) {
        return std::unexpected(ManagedObjectError::operation_failed());
    }
    return collect_ip(*listed);
}

ManagedResult<IpSample>
NetworkCollectors::collect_ip(const std::vector<platform::ListedInterface>& listed) const {
    IpSample sample;
    for (const auto& interface : listed) {
        if (interface.index >= 1 && interface.index <= 2147483647) {
            sample.interfaces.push_back(network_interface(interface));
        }
    }
    const InterfaceLookup lookup(sample.interfaces);

    QUARVEL_TRY_ASSIGN(const auto table, read_snmp(net_));
    QUARVEL_TRY_ASSIGN(const auto* ip, section(table, "Ip"));
    read_counters(table, "Ip", ip_counters, sample.counters);
    sample.default_ttl = bounded_value(*ip, "DefaultTTL", 64);
    sample.reasm_timeout = bounded_value(*ip, "ReasmTimeout", 0);
    const auto forwarding = ip->find("Forwarding");
    sample.forwarding = forwarding != ip->end() && forwarding->second == 1;

    // Route and ARP lines name interfaces, whose names are octets: both are parsed as such.
    QUARVEL_TRY(read_table_rows(net_ / "route", [&](std::string_view rows) {
        return parse_linux_route_rows(rows, lookup, sample.routes);
    }));
    QUARVEL_TRY(read_table_rows(net_ / "arp", [&](std::string_view rows) -> ManagedResult<void> {
        parse_linux_neighbor_rows(rows, lookup, sample.neighbors);
        return {};
    }));
    return sample;
}

ManagedResult<TcpSample> NetworkCollectors::collect_tcp() const {
    QUARVEL_TRY_ASSIGN(const auto table, read_snmp(net_));
    TcpSample sample;
    QUARVEL_TRY_ASSIGN(sample.connections, read_sockets(net_, "tcp", true));
    QUARVEL_TRY_ASSIGN(const auto* tcp, section(table, "Tcp"));
    read_counters(table, "Tcp", tcp_counters, sample);
    sample.rto_algorithm = bounded_value(*tcp, "RtoAlgorithm", 1);
    sample.rto_min = bounded_value(*tcp, "RtoMin", 0);
    sample.rto_max = bounded_value(*tcp, "RtoMax", 0);
    const auto max_conn = tcp->find("MaxConn");
    sample.max_conn = max_conn == tcp->end() ? -1
                                             : static_cast<std::int32_t>(static_cast<std::uint32_t>(
                                                   static_cast<std::uint64_t>(max_conn->second)));
    return sample;
}

ManagedResult<UdpSample> NetworkCollectors::collect_udp() const {
    QUARVEL_TRY_ASSIGN(const auto table, read_snmp(net_));
    QUARVEL_TRY_ASSIGN(const auto entries, read_sockets(net_, "udp", false));
    QUARVEL_TRY(section(table, "Udp"));
    UdpSample sample;
    sample.endpoints.reserve(entries.size());
    for (const auto& entry : entries) {
        sample.endpoints.push_back({.address = entry.local_address, .port = entry.local_port});
    }
    read_counters(table, "Udp", udp_counters, sample);
    return sample;
}

} // namespace quarvel::agent::mib2
