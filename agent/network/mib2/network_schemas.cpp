#include "agent/network/mib2/network_schemas.hpp"

#include <fmt/format.h>

#include "support/expected.hpp"

namespace quarvel::agent::mib2 {
namespace {

using mib::BaseSyntax;
constexpr auto Integer = BaseSyntax::Integer;
constexpr auto IpAddress = BaseSyntax::IpAddress;
constexpr auto OctetString = BaseSyntax::OctetString;
constexpr auto ObjectIdentifier = BaseSyntax::ObjectIdentifier;
constexpr auto TimeTicks = BaseSyntax::TimeTicks;
constexpr auto Counter32 = BaseSyntax::Counter32;

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::unexpected<ManagedObjectError> schema_error(std::string text) {
    return std::unexpected(ManagedObjectError::schema(std::move(text)));
}

struct TableCheck {
    std::string_view name;
    std::span<const ExpectedObject> indexes;
    std::span<const ExpectedObject> columns;
    std::size_t total;
};

constexpr ExpectedObject at_index[] = {{"atIfIndex", Integer}, {"atNetAddress", IpAddress}};
constexpr ExpectedObject at_columns[] = {
    {"atIfIndex", Integer}, {"atPhysAddress", OctetString}, {"atNetAddress", IpAddress}};
constexpr ExpectedObject ip_addr_index[] = {{"ipAdEntAddr", IpAddress}};
constexpr ExpectedObject ip_addr_columns[] = {
    {"ipAdEntAddr", IpAddress},    {"ipAdEntIfIndex", Integer},      {"ipAdEntNetMask", IpAddress},
    {"ipAdEntBcastAddr", Integer}, {"ipAdEntReasmMaxSize", Integer},
};
constexpr ExpectedObject ip_route_index[] = {{"ipRouteDest", IpAddress}};
constexpr ExpectedObject ip_route_columns[] = {
    {"ipRouteDest", IpAddress},        {"ipRouteIfIndex", Integer}, {"ipRouteMetric1", Integer},
    {"ipRouteMetric2", Integer},       {"ipRouteMetric3", Integer}, {"ipRouteMetric4", Integer},
    {"ipRouteNextHop", IpAddress},     {"ipRouteType", Integer},    {"ipRouteProto", Integer},
    {"ipRouteAge", Integer},           {"ipRouteMask", IpAddress},  {"ipRouteMetric5", Integer},
    {"ipRouteInfo", ObjectIdentifier},
};
constexpr ExpectedObject ip_net_to_media_index[] = {{"ipNetToMediaIfIndex", Integer},
                                                    {"ipNetToMediaNetAddress", IpAddress}};
constexpr ExpectedObject ip_net_to_media_columns[] = {
    {"ipNetToMediaIfIndex", Integer},
    {"ipNetToMediaPhysAddress", OctetString},
    {"ipNetToMediaNetAddress", IpAddress},
    {"ipNetToMediaType", Integer},
};
constexpr ExpectedObject ip_address_index[] = {{"ipAddressAddrType", Integer},
                                               {"ipAddressAddr", OctetString}};
constexpr ExpectedObject ip_address_columns[] = {
    {"ipAddressIfIndex", Integer},         {"ipAddressType", Integer},
    {"ipAddressPrefix", ObjectIdentifier}, {"ipAddressOrigin", Integer},
    {"ipAddressStatus", Integer},          {"ipAddressCreated", TimeTicks},
    {"ipAddressLastChanged", TimeTicks},   {"ipAddressRowStatus", Integer},
    {"ipAddressStorageType", Integer},
};
constexpr ExpectedObject tcp_conn_index[] = {
    {"tcpConnLocalAddress", IpAddress},
    {"tcpConnLocalPort", Integer},
    {"tcpConnRemAddress", IpAddress},
    {"tcpConnRemPort", Integer},
};
constexpr ExpectedObject tcp_conn_columns[] = {
    {"tcpConnState", Integer},     {"tcpConnLocalAddress", IpAddress},
    {"tcpConnLocalPort", Integer}, {"tcpConnRemAddress", IpAddress},
    {"tcpConnRemPort", Integer},
};
constexpr ExpectedObject udp_index[] = {{"udpLocalAddress", IpAddress}, {"udpLocalPort", Integer}};

constexpr ExpectedObject ip_scalars[] = {
    {"ipForwarding", Integer},        {"ipDefaultTTL", Integer},
    {"ipInReceives", Counter32},      {"ipInHdrErrors", Counter32},
    {"ipInAddrErrors", Counter32},    {"ipForwDatagrams", Counter32},
    {"ipInUnknownProtos", Counter32}, {"ipInDiscards", Counter32},
    {"ipInDelivers", Counter32},      {"ipOutRequests", Counter32},
    {"ipOutDiscards", Counter32},     {"ipOutNoRoutes", Counter32},
    {"ipReasmTimeout", Integer},      {"ipReasmReqds", Counter32},
    {"ipReasmOKs", Counter32},        {"ipReasmFails", Counter32},
    {"ipFragOKs", Counter32},         {"ipFragFails", Counter32},
    {"ipFragCreates", Counter32},     {"ipRoutingDiscards", Counter32},
};
constexpr ExpectedObject tcp_scalars[] = {
    {"tcpRtoAlgorithm", Integer},
    {"tcpRtoMin", Integer},
    {"tcpRtoMax", Integer},
    {"tcpMaxConn", Integer},
    {"tcpActiveOpens", Counter32},
    {"tcpPassiveOpens", Counter32},
    {"tcpAttemptFails", Counter32},
    {"tcpEstabResets", Counter32},
    {"tcpCurrEstab", BaseSyntax::Gauge32},
    {"tcpInSegs", Counter32},
    {"tcpOutSegs", Counter32},
    {"tcpRetransSegs", Counter32},
    {"tcpInErrs", Counter32},
    {"tcpOutRsts", Counter32},
};
constexpr ExpectedObject udp_scalars[] = {
    {"udpInDatagrams", Counter32},
    {"udpNoPorts", Counter32},
    {"udpInErrors", Counter32},
    {"udpOutDatagrams", Counter32},
};

ManagedResult<table::TableSchema> checked_table(const mib::MibRegistry& mibs,
                                                const TableCheck& check) {
    QUARVEL_TRY_ASSIGN(auto schema, table::TableSchema::from_mib(mibs, check.name));
    QUARVEL_TRY(
        validate_table_with_column_count(schema, check.indexes, check.columns, check.total));
    return schema;
}

} // namespace

ManagedResult<void> validate_table_with_column_count(const table::TableSchema& schema,
                                                     std::span<const ExpectedObject> indexes,
                                                     std::span<const ExpectedObject> columns,
                                                     std::size_t total) {
    if (schema.indexes.size() != indexes.size()) {
        return schema_error(
            fmt::format("{} must contain {} index objects", schema.table, indexes.size()));
    }
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const auto& index = schema.indexes[i];
        if (!same_name(index.name, indexes[i].name) || index.base != indexes[i].base ||
            index.implied) {
            return schema_error(
                fmt::format("{} has incompatible index {}", schema.table, indexes[i].name));
        }
    }
    if (schema.columns.size() != total) {
        return schema_error(fmt::format("{} must contain all {} columns", schema.table, total));
    }
    for (const auto& expected : columns) {
        const bool found = std::ranges::any_of(schema.columns, [&](const auto& column) {
            return same_name(column.name, expected.name) && column.base == expected.base &&
                   column.readable;
        });
        if (!found) {
            return schema_error(
                fmt::format("{} has incompatible column {}", schema.table, expected.name));
        }
    }
    return {};
}

ManagedResult<ScalarOids> scalar_oids(const mib::MibRegistry& mibs,
                                      std::span<const ExpectedObject> scalars) {
    ScalarOids out;
    for (const auto& scalar : scalars) {
        const auto qualified = fmt::format("RFC1213-MIB::{}", scalar.name);
        const auto found = mibs.lookup_name(qualified);
        if (found.size() != 1) {
            return schema_error(fmt::format("scalar {} is missing or ambiguous", scalar.name));
        }
        const auto& node = found.front().node();
        if (!node.syntax || node.syntax->base != scalar.base ||
            (node.access && *node.access == "not-accessible")) {
            return schema_error(
                fmt::format("scalar {} has incompatible syntax or access", scalar.name));
        }
        if (!node.oid) {
            return schema_error(fmt::format("scalar {} has no OID", qualified));
        }
        out.emplace(std::string(scalar.name), node.oid->appended(0));
    }
    return out;
}

std::span<const ExpectedObject> ip_scalar_objects() {
    return ip_scalars;
}
std::span<const ExpectedObject> tcp_scalar_objects() {
    return tcp_scalars;
}
std::span<const ExpectedObject> udp_scalar_objects() {
    return udp_scalars;
}

ManagedResult<NetworkSchemas> NetworkSchemas::create(const mib::MibRegistry& mibs) {
    NetworkSchemas out;
    QUARVEL_TRY_ASSIGN(out.at_table,
                       checked_table(mibs, {"RFC1213-MIB::atTable", at_index, at_columns, 3}));
    QUARVEL_TRY_ASSIGN(out.ip_addr_table, checked_table(mibs, {"RFC1213-MIB::ipAddrTable",
                                                               ip_addr_index, ip_addr_columns, 5}));
    QUARVEL_TRY_ASSIGN(
        out.ip_route_table,
        checked_table(mibs, {"RFC1213-MIB::ipRouteTable", ip_route_index, ip_route_columns, 13}));
    QUARVEL_TRY_ASSIGN(out.ip_net_to_media_table,
                       checked_table(mibs, {"RFC1213-MIB::ipNetToMediaTable", ip_net_to_media_index,
                                            ip_net_to_media_columns, 4}));
    QUARVEL_TRY_ASSIGN(
        out.ip_address_table,
        checked_table(mibs, {"IP-MIB::ipAddressTable", ip_address_index, ip_address_columns, 11}));
    QUARVEL_TRY_ASSIGN(
        out.tcp_conn_table,
        checked_table(mibs, {"RFC1213-MIB::tcpConnTable", tcp_conn_index, tcp_conn_columns, 5}));
    QUARVEL_TRY_ASSIGN(out.udp_table,
                       checked_table(mibs, {"RFC1213-MIB::udpTable", udp_index, udp_index, 2}));
    QUARVEL_TRY_ASSIGN(out.ip_scalars, scalar_oids(mibs, ip_scalar_objects()));
    QUARVEL_TRY_ASSIGN(out.tcp_scalars, scalar_oids(mibs, tcp_scalar_objects()));
    QUARVEL_TRY_ASSIGN(out.udp_scalars, scalar_oids(mibs, udp_scalar_objects()));
    return out;
}

} // namespace quarvel::agent::mib2
