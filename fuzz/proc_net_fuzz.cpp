// Feeds arbitrary text to the parsers of the kernel's /proc/net tables. The first byte picks the
// parser (its value minus '0', modulo 7: snmp, route, arp, tcp, tcp6, udp, udp6), the rest is
// the file. Routes and neighbours resolve their interface names against two fixed interfaces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <vector>

#include "agent/platform/proc_net_parsers.hpp"

namespace {

using namespace quarvel::agent::platform;

// Selectors 3 to 6: tcp, tcp6, udp, udp6.
constexpr SocketTableKind socket_tables[] = {
    {.tcp = true, .ipv6 = false},
    {.tcp = true, .ipv6 = true},
    {.tcp = false, .ipv6 = false},
    {.tcp = false, .ipv6 = true},
};

// 0 snmp, 1 route, 2 arp, 3 to 6 the socket tables.
unsigned selector_of(std::uint8_t first) {
    constexpr auto count = static_cast<int>(3 + std::size(socket_tables));
    return static_cast<unsigned>(((first - '0') % count + count) % count);
}

const std::vector<ListedInterface>& interfaces() {
    static const std::vector<ListedInterface> listed = [] {
        std::vector<ListedInterface> out(2);
        out[0].index = 1;
        out[0].name = "lo";
        out[0].ipv4 = {{.address = {127, 0, 0, 1}, .prefix_length = 8}};
        out[1].index = 2;
        out[1].name = "eth0";
        out[1].ipv4 = {{.address = {192, 0, 2, 5}, .prefix_length = 24},
                       {.address = {198, 51, 100, 7}, .prefix_length = 32}};
        return out;
    }();
    return listed;
}

void parse_sockets(std::string_view text, SocketTableKind kind) {
    std::vector<LinuxSocketEntry> entries;
    if (!parse_linux_sockets(text, kind, entries)) {
        return;
    }
    for (const auto& entry : entries) {
        // tcpConnState lies in 1 to 11 (UDP entries are always 1).
        if (entry.state < 1 || entry.state > 11 || (!kind.tcp && entry.state != 1)) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    static const InterfaceLookup lookup(interfaces());
    switch (const auto selector = selector_of(data[0])) {
    case 0:
        (void)parse_linux_snmp(text);
        break;
    case 1: {
        std::vector<RouteSample> routes;
        if (parse_linux_routes(text, lookup, routes)) {
            for (const auto& route : routes) {
                if (route.prefix_length > 32 || route.if_index < 1 || route.if_index > 2) {
                    std::abort();
                }
            }
        }
        break;
    }
    case 2: {
        std::vector<NeighborSample> neighbors;
        parse_linux_neighbors(text, lookup, neighbors);
        break;
    }
    default:
        parse_sockets(text, socket_tables[selector - 3]);
    }
    return 0;
}
