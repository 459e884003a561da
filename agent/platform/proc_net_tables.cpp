/*
 * Reads the /proc/net tables under a directory and hands their text to the parsers. net/snmp is
 * read whole under a size cap. The socket, route and ARP tables go through read_table_rows, which
 * drops the header line from the first block and passes each block to a parser that appends to one
 * output vector. The socket reader fills a single vector from the IPv4 table and then its IPv6
 * twin, and decides afterwards how much of the twin to keep.
 */
#include "agent/platform/proc_net_tables.hpp"

#include <optional>
#include <string>

#include "agent/platform/bounded_read.hpp"
#include "agent/platform/file_lines.hpp"
#include "agent/platform/proc_net_text.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::platform {
namespace {

constexpr std::size_t snmp_limit = 8 * 1024 * 1024;

// Hands `parse` the lines of the table at `path` after its header, a block at a time, to the
// file's end: the tables are never held whole, however long they are.
template <class Parse>
ManagedResult<void> read_table_rows(const std::filesystem::path& path, Parse parse) {
    // Only the first block starts with the header line, so the flag makes the header strip happen
    // once.
    bool header = true;
    return read_line_blocks(path, [&](std::string_view block) -> ManagedResult<void> {
        if (header) {
            take_line(block);
            header = false;
        }
        return parse(block);
    });
}

} // namespace

ManagedResult<SnmpTable> read_linux_snmp(const std::filesystem::path& net) {
    QUARVEL_TRY_ASSIGN(const auto bytes, read_file_bounded(net / "snmp", snmp_limit));
    return parse_linux_snmp(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

ManagedResult<std::vector<LinuxSocketEntry>> read_linux_sockets(const std::filesystem::path& net,
                                                                std::string_view name, bool tcp) {
    std::vector<LinuxSocketEntry> entries;
    QUARVEL_TRY(read_table_rows(net / name, [&](std::string_view rows) {
        return parse_linux_socket_rows(rows, {.tcp = tcp, .ipv6 = false}, entries);
    }));
    // What the twin gave is kept only when it was read to its end; what does not parse fails.
    const auto v4_count = entries.size();
    // The parser's own error is kept aside because v6_read fails alike for a parse error and for a
    // file that cannot be read, and only the latter is forgiven.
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
        // Trims back to the IPv4 count, so entries from twin blocks that parsed before the read
        // failed do not survive.
        entries.resize(v4_count);
    }
    return entries;
}

ManagedResult<void> read_linux_routes(const std::filesystem::path& net,
                                      const InterfaceLookup& interfaces,
                                      std::vector<RouteSample>& out) {
    return read_table_rows(net / "route", [&](std::string_view rows) {
        return parse_linux_route_rows(rows, interfaces, out);
    });
}

ManagedResult<void> read_linux_neighbors(const std::filesystem::path& net,
                                         const InterfaceLookup& interfaces,
                                         std::vector<NeighborSample>& out) {
    return read_table_rows(net / "arp", [&](std::string_view rows) -> ManagedResult<void> {
        // The block's result is always success, so the outcome rests on the reading alone.
        parse_linux_neighbor_rows(rows, interfaces, out);
        return {};
    });
}

} // namespace quarvel::agent::platform
