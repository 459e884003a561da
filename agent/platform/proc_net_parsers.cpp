/*
 * Parses the kernel's text tables of protocol counters, TCP and UDP sockets, IPv4 routes and ARP
 * neighbors into samples. Socket rows stand alone, while route and neighbor rows are tied to
 * interfaces through InterfaceLookup. That lookup keeps pointers to the interfaces it is built
 * over, so they must outlive it. Rows a sample cannot represent are skipped, while text that
 * breaks the format fails the whole table (the neighbor parser never fails). Each table parser
 * comes in two forms: one drops the header line, the other takes the rows alone.
 */
#include "agent/platform/proc_net_parsers.hpp"

#include <algorithm>
#include <bit>

#include "agent/platform/proc_net_text.hpp"
#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::platform {
namespace {

// Route flags (RTF_* in linux/route.h) and ARP flags (ATF_* in linux/if_arp.h).
constexpr std::uint32_t route_up = 0x1;
constexpr std::uint32_t route_gateway = 0x2;
constexpr std::uint32_t route_reject = 0x200;
constexpr std::uint32_t arp_complete = 0x2;
constexpr std::uint32_t arp_permanent = 0x4;

// tcpConnState of kernel TCP states 1 to 12.
constexpr std::array<std::uint32_t, 13> tcp_conn_state{0, 5, 3, 4, 6, 7, 11, 1, 8, 9, 2, 10, 4};

// Builds the error every malformed input returns, so each failure site stays one line.
std::unexpected<ManagedObjectError> unavailable() {
    return std::unexpected(ManagedObjectError::resource_unavailable());
}

// The protocol name of a "Name: ..." line and the text after its colon.
std::optional<std::pair<std::string_view, std::string_view>> protocol_line(std::string_view line) {
    // Splits at the first colon, so "Tcp: RtoAlgorithm RtoMin" gives the name "Tcp" and the rest "
    // RtoAlgorithm RtoMin".
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    return std::pair{line.substr(0, colon), line.substr(colon + 1)};
}

// The prefix length of a contiguous mask (octets in network order); nothing otherwise.
std::optional<std::uint8_t> prefix_length_of(const Ipv4Address& mask) {
    const std::uint32_t value = (std::uint32_t{mask[0]} << 24) | (std::uint32_t{mask[1]} << 16) |
                                (std::uint32_t{mask[2]} << 8) | mask[3];
    // Counts the leading one bits: 24 for 0xffffff00, 32 for all ones, 0 for zero.
    const auto length = static_cast<std::uint8_t>(std::countl_one(value));
    if (length < 32 && (value << length) != 0) {
        return std::nullopt;
    }
    return length;
}

// The next hop of a direct route: the interface's first address sharing the destination's
// network under the shorter prefix, else its first address, else 0.0.0.0.
Ipv4Address direct_next_hop(const ListedInterface* interface, const Ipv4Address& destination,
                            std::uint8_t prefix_length) {
    // A missing interface, or one without IPv4 addresses, gives 0.0.0.0.
    if (interface == nullptr || interface->ipv4.empty()) {
        return {};
    }
    for (const auto& network : interface->ipv4) {
        const auto mask = mask_of(std::min(prefix_length, network.prefix_length));
        if ((to_u32(network.address) & mask) == (to_u32(destination) & mask)) {
            return network.address;
        }
    }
    return interface->ipv4.front().address;
}

std::optional<Ipv4Address> parse_dotted_quad(std::string_view text) {
    Ipv4Address out{};
    for (std::size_t i = 0; i < 4; ++i) {
        // The first three parts end at a dot and the last at the end of the text. Each must be one
        // to three characters long, so "1..2.3" and "1234.0.0.0" fail.
        const auto dot = i < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos || dot == 0 || dot > 3) {
            return std::nullopt;
        }
        const auto part = text.substr(0, dot);
        if (part.front() == '+') {
            return std::nullopt;
        }
        const auto value = parse_u32(part);
        if (!value || *value > 255) {
            return std::nullopt;
        }
        out[i] = static_cast<std::uint8_t>(*value);
        // The fourth part runs to the end of the text, so anything after its digits must pass as
        // part of that number.
        text.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    return out;
}

// "aa:bb:cc..." (also "-" and "." separated) as octets; empty when any piece does not parse.
snmp::Bytes parse_hardware_address(std::string_view text) {
    snmp::Bytes out;
    while (true) {
        const auto end = text.find_first_of(":-.");
        // Any separator of the three may follow any piece, so "aa-bb.cc" gives three octets.
        const auto octet = parse_hex(text.substr(0, end), 8);
        if (!octet) {
            return {};
        }
        out.push_back(static_cast<std::uint8_t>(*octet));
        if (end == std::string_view::npos) {
            return out;
        }
        text.remove_prefix(end + 1);
    }
}

} // namespace

ManagedResult<SnmpTable> parse_linux_snmp(std::string_view text) {
    // Text that is not UTF-8 fails the whole table before any line is read.
    if (!is_utf8(text)) {
        return unavailable();
    }
    std::vector<std::string_view> lines;
    while (const auto line = take_line(text)) {
        lines.push_back(*line);
    }
    SnmpTable table;
    // Lines come in pairs: a header of field names and a line of values under the same protocol
    // name. A line that does not start such a pair is skipped alone, so a stray line does not
    // shift the pairing of the lines after it.
    for (std::size_t i = 0; i + 1 < lines.size();) {
        const auto header = protocol_line(lines[i]);
        const auto values = protocol_line(lines[i + 1]);
        if (!header || !values || header->first != values->first) {
            ++i;
            continue;
        }
        std::map<std::string, std::int64_t, std::less<>> fields;
        auto names = header->second;
        auto numbers = values->second;
        while (true) {
            const auto name = take_word(names);
            const auto number = take_word(numbers);
            // Both lines must hold as many words; when one runs out before the other, the table
            // fails.
            if (name.empty() != number.empty()) {
                return unavailable();
            }
            if (name.empty()) {
                break;
            }
            const auto value = parse_i64(number);
            if (!value) {
                return unavailable();
            }
            // A name repeated within a section keeps its last value, as does a repeated protocol
            // section below.
            fields.insert_or_assign(std::string(name), *value);
        }
        table.insert_or_assign(std::string(header->first), std::move(fields));
        i += 2;
    }
    return table;
}

// A missing protocol or field reads as 0.
std::uint64_t protocol_value(const SnmpTable& table, std::string_view protocol,
                             std::string_view field) {
    const auto section = table.find(protocol);
    if (section == table.end()) {
        return 0;
    }
    const auto value = section->second.find(field);
    return value == section->second.end() ? 0 : static_cast<std::uint64_t>(value->second);
}

std::int32_t bounded_value(const std::map<std::string, std::int64_t, std::less<>>& fields,
                           std::string_view field, std::int32_t fallback) {
    const auto value = fields.find(field);
    // Missing fields, and values outside 0 to 2147483647 (the largest int32), give `fallback`.
    if (value == fields.end() || value->second < 0 || value->second > 2147483647) {
        return fallback;
    }
    return static_cast<std::int32_t>(value->second);
}

ManagedResult<std::optional<SocketEndpoint>> parse_linux_socket_endpoint(std::string_view text,
                                                                         bool ipv6) {
    // The text is an address, a colon and a hex port; ":0016" gives port 22.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return unavailable();
    }
    const auto port = parse_hex(text.substr(colon + 1), 16);
    if (!port) {
        return unavailable();
    }
    const auto address = text.substr(0, colon);
    SocketEndpoint out{.port = static_cast<std::uint16_t>(*port)};
    if (!ipv6) {
        const auto v4 = parse_host_order_ipv4(address);
        if (!v4) {
            return unavailable();
        }
        out.address = *v4;
        return out;
    }
    // An IPv6 address is written as four 8-digit hex words, 32 characters in all, each read like
    // an IPv4 address.
    if (address.size() != 32) {
        return unavailable();
    }
    std::array<std::uint8_t, 16> octets{};
    for (std::size_t group = 0; group < 4; ++group) {
        const auto part = parse_host_order_ipv4(address.substr(group * 8, 8));
        if (!part) {
            return unavailable();
        }
        std::copy(part->begin(), part->end(), octets.begin() + static_cast<long>(group * 4));
    }
    // Only the unspecified address and IPv4-mapped addresses (::ffff:a.b.c.d) yield an endpoint,
    // cut to their last four octets. Any other IPv6 address gives an empty optional, which the row
    // parser skips rather than fails on.
    const bool zero_prefix =
        std::all_of(octets.begin(), octets.begin() + 10, [](auto octet) { return octet == 0; });
    const bool unspecified = zero_prefix && std::all_of(octets.begin() + 10, octets.end(),
                                                        [](auto o) { return o == 0; });
    const bool mapped = zero_prefix && octets[10] == 0xff && octets[11] == 0xff;
    if (!unspecified && !mapped) {
        return std::nullopt;
    }
    // For the unspecified address this copies zeros, so the endpoint reads as 0.0.0.0.
    std::copy(octets.begin() + 12, octets.end(), out.address.begin());
    return out;
}

ManagedResult<void> parse_linux_sockets(std::string_view text, SocketTableKind kind,
                                        std::vector<LinuxSocketEntry>& out) {
    // The first line holds column titles, not a socket.
    take_line(text); // the header
    return parse_linux_socket_rows(text, kind, out);
}

ManagedResult<void> parse_linux_socket_rows(std::string_view text, SocketTableKind kind,
                                            std::vector<LinuxSocketEntry>& out) {
    if (!is_utf8(text)) {
        return unavailable();
    }
    while (const auto line = take_line(text)) {
        // The columns read: 1 is the local endpoint, 2 the remote endpoint and 3 the hex state.
        const auto columns = split_columns<4>(*line);
        if (columns.count < 4) {
            continue;
        }
        QUARVEL_TRY_ASSIGN(const auto local, parse_linux_socket_endpoint(columns.at[1], kind.ipv6));
        if (!local) {
            continue;
        }
        QUARVEL_TRY_ASSIGN(const auto remote,
                           parse_linux_socket_endpoint(columns.at[2], kind.ipv6));
        if (!remote) {
            continue;
        }
        const auto state = parse_hex(columns.at[3], 8);
        if (!state) {
            return unavailable();
        }
        // Rows of tables that are not TCP all get state 1. A TCP state outside 1 to 12 drops the
        // row, and the table maps the others.
        std::uint32_t conn_state = 1;
        if (kind.tcp) {
            if (*state < 1 || *state > 12) {
                continue;
            }
            conn_state = tcp_conn_state[*state];
        }
        out.push_back({.state = conn_state,
                       .local_address = local->address,
                       .remote_address = remote->address,
                       .local_port = local->port,
                       .remote_port = remote->port});
    }
    return {};
}

InterfaceLookup::InterfaceLookup(std::span<const ListedInterface> interfaces) {
    for (const auto& interface : interfaces) {
        add(interface);
    }
}

void InterfaceLookup::add(const ListedInterface& interface) {
    // Each map keeps the last interface added under a key, so a later duplicate name or index
    // replaces an earlier one. by_index_ holds a pointer into the caller's storage, which must
    // stay in place while the lookup is used.
    by_name_.insert_or_assign(interface.name, interface.index);
    by_lowered_name_.insert_or_assign(snmp::lower_ascii(interface.name), interface.index);
    by_index_.insert_or_assign(interface.index, &interface);
}

std::optional<std::uint32_t> InterfaceLookup::index_of(std::string_view name) const {
    // Names that differ only in case are different interfaces: the exact one first.
    if (const auto exact = by_name_.find(name); exact != by_name_.end()) {
        return exact->second;
    }
    // The case-folded map is the fallback: "ETH0" finds eth0 when no interface is named ETH0
    // exactly. Two names that differ only in case share one folded key, and the last one added
    // holds it.
    const auto found = by_lowered_name_.find(snmp::lower_ascii(name));
    if (found == by_lowered_name_.end()) {
        return std::nullopt;
    }
    return found->second;
}

const ListedInterface* InterfaceLookup::by_index(std::uint32_t index) const {
    const auto found = by_index_.find(index);
    return found == by_index_.end() ? nullptr : found->second;
}

ManagedResult<void> parse_linux_routes(std::string_view text, const InterfaceLookup& interfaces,
                                       std::vector<RouteSample>& out) {
    take_line(text); // the header
    return parse_linux_route_rows(text, interfaces, out);
}

ManagedResult<void> parse_linux_route_rows(std::string_view text, const InterfaceLookup& interfaces,
                                           std::vector<RouteSample>& out) {
    while (const auto line = take_line(text)) {
        // Iface, Destination, Gateway, Flags, RefCnt, Use, Metric, Mask, ...
        const auto columns = split_columns<8>(*line);
        if (columns.count < 8) {
            continue;
        }
        // A row naming no known interface is skipped.
        const auto if_index = interfaces.index_of(columns.at[0]);
        if (!if_index) {
            continue;
        }
        const auto flags = parse_hex(columns.at[3], 32);
        if (!flags) {
            return unavailable();
        }
        // Routes that are not up, and reject routes, are left out.
        if ((*flags & route_up) == 0 || (*flags & route_reject) != 0) {
            continue;
        }
        const auto destination = parse_host_order_ipv4(columns.at[1]);
        const auto gateway = parse_host_order_ipv4(columns.at[2]);
        const auto mask = parse_host_order_ipv4(columns.at[7]);
        // Addresses that do not parse fail the table, whereas a mask that is not contiguous only
        // drops its row.
        if (!destination || !gateway || !mask) {
            return unavailable();
        }
        const auto prefix_length = prefix_length_of(*mask);
        if (!prefix_length) {
            continue;
        }
        // A route is indirect only with both the gateway flag and a non-zero gateway. Otherwise
        // its next hop comes from the interface's own addresses through direct_next_hop.
        const bool indirect = (*flags & route_gateway) != 0 && *gateway != Ipv4Address{};
        out.push_back({
            .metric = parse_u32(columns.at[6]),
            .destination = *destination,
            .if_index = *if_index,
            .next_hop = indirect ? *gateway
                                 : direct_next_hop(interfaces.by_index(*if_index), *destination,
                                                   *prefix_length),
            .route_type = indirect ? 4U : 3U,
            .protocol = indirect ? 1U : 2U,
            .age = 0,
            .prefix_length = *prefix_length,
        });
    }
    return {};
}

void parse_linux_neighbors(std::string_view text, const InterfaceLookup& interfaces,
                           std::vector<NeighborSample>& out) {
    take_line(text); // the header
    parse_linux_neighbor_rows(text, interfaces, out);
}

void parse_linux_neighbor_rows(std::string_view text, const InterfaceLookup& interfaces,
                               std::vector<NeighborSample>& out) {
    while (const auto line = take_line(text)) {
        // IP address, HW type, Flags, HW address, Mask, Device
        const auto columns = split_columns<6>(*line);
        if (columns.count < 6) {
            continue;
        }
        // Rows whose first column is not a dotted quad are skipped.
        const auto address = parse_dotted_quad(columns.at[0]);
        if (!address) {
            continue;
        }
        const auto if_index = interfaces.index_of(columns.at[5]);
        if (!if_index) {
            continue;
        }
        NeighborSample entry;
        entry.if_index = *if_index;
        entry.address = *address;
        auto flags_text = columns.at[2];
        // Every leading "0x" is stripped, so "0x2" and "0x0x2" both give 2.
        while (flags_text.starts_with("0x")) {
            flags_text.remove_prefix(2);
        }
        const auto flags = parse_hex(flags_text, 32);
        // Only complete entries get a media type and hardware address, 4 when permanent and 3
        // otherwise. A row whose flags are incomplete or do not parse is still kept, with those
        // fields at their defaults.
        if (flags && (*flags & arp_complete) != 0) {
            entry.media_type = (*flags & arp_permanent) != 0 ? 4 : 3;
            const auto hardware = columns.at[3];
            // The "(incomplete)" marker, in any letter case, leaves the physical address empty
            // instead of being parsed.
            if (!snmp::equals_ignoring_ascii_case(hardware, "(incomplete)")) {
                entry.physical_address = parse_hardware_address(hardware);
            }
        }
        out.push_back(std::move(entry));
    }
}

} // namespace quarvel::agent::platform
