/*
 * Resolves from the loaded MIBs the seven tables and the ip, tcp and udp scalars that the network
 * builders write, checking each table's index objects, column syntaxes and column count, and each
 * scalar's syntax and access. The expected-column arrays are fixed descriptions; checked_table and
 * scalar_oids compare them with the registry, and create stops at the first mismatch, so a
 * NetworkSchemas comes back either with every table and scalar or not at all.
 */
#include "agent/network/mib2/network_schemas.hpp"

#include <fmt/format.h>

#include "agent/framework/table/scalar_instance.hpp"
#include "agent/framework/table/table_checks.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::mib2 {
namespace {

using mib::BaseSyntax;
// Short aliases keep the expected-column arrays readable; Gauge32 is needed once and is written
// out in full.
constexpr auto Integer = BaseSyntax::Integer;
constexpr auto IpAddress = BaseSyntax::IpAddress;
constexpr auto OctetString = BaseSyntax::OctetString;
constexpr auto ObjectIdentifier = BaseSyntax::ObjectIdentifier;
constexpr auto TimeTicks = BaseSyntax::TimeTicks;
constexpr auto Counter32 = BaseSyntax::Counter32;

// Wraps a message as a schema error in the unexpected form that ManagedResult functions can return
// directly.
std::unexpected<ManagedObjectError> schema_error(std::string text) {
    return std::unexpected(ManagedObjectError::schema(std::move(text)));
}

// One table to check: its qualified MIB name, its expected index objects, the columns it must hold
// with their syntaxes, and the number of columns it must have in all, which may exceed the listed
// columns.
struct TableCheck {
    std::string_view name;
    std::span<const table::ExpectedColumn> indexes;
    std::span<const table::ExpectedColumn> columns;
    std::size_t total;
};

// atNetAddress is both an index object and a column, so it appears in both arrays and is checked
// in each role.
constexpr table::ExpectedColumn at_index[] = {{"atIfIndex", Integer}, {"atNetAddress", IpAddress}};
constexpr table::ExpectedColumn at_column_checks[] = {
    {"atIfIndex", Integer}, {"atPhysAddress", OctetString}, {"atNetAddress", IpAddress}};
constexpr table::ExpectedColumn ip_addr_index[] = {{"ipAdEntAddr", IpAddress}};
constexpr table::ExpectedColumn ip_addr_column_checks[] = {
    {"ipAdEntAddr", IpAddress},    {"ipAdEntIfIndex", Integer},      {"ipAdEntNetMask", IpAddress},
    {"ipAdEntBcastAddr", Integer}, {"ipAdEntReasmMaxSize", Integer},
};
constexpr table::ExpectedColumn ip_route_index[] = {{"ipRouteDest", IpAddress}};
constexpr table::ExpectedColumn ip_route_column_checks[] = {
    {"ipRouteDest", IpAddress},        {"ipRouteIfIndex", Integer}, {"ipRouteMetric1", Integer},
    {"ipRouteMetric2", Integer},       {"ipRouteMetric3", Integer}, {"ipRouteMetric4", Integer},
    {"ipRouteNextHop", IpAddress},     {"ipRouteType", Integer},    {"ipRouteProto", Integer},
    {"ipRouteAge", Integer},           {"ipRouteMask", IpAddress},  {"ipRouteMetric5", Integer},
    {"ipRouteInfo", ObjectIdentifier},
};
constexpr table::ExpectedColumn ip_net_to_media_index[] = {{"ipNetToMediaIfIndex", Integer},
                                                           {"ipNetToMediaNetAddress", IpAddress}};
constexpr table::ExpectedColumn ip_net_to_media_column_checks[] = {
    {"ipNetToMediaIfIndex", Integer},
    {"ipNetToMediaPhysAddress", OctetString},
    {"ipNetToMediaNetAddress", IpAddress},
    {"ipNetToMediaType", Integer},
};
constexpr table::ExpectedColumn ip_address_index[] = {{"ipAddressAddrType", Integer},
                                                      {"ipAddressAddr", OctetString}};
// The index objects ipAddressAddrType and ipAddressAddr are not listed among these nine columns,
// which is why this table's total is 11.
constexpr table::ExpectedColumn ip_address_column_checks[] = {
    {"ipAddressIfIndex", Integer},         {"ipAddressType", Integer},
    {"ipAddressPrefix", ObjectIdentifier}, {"ipAddressOrigin", Integer},
    {"ipAddressStatus", Integer},          {"ipAddressCreated", TimeTicks},
    {"ipAddressLastChanged", TimeTicks},   {"ipAddressRowStatus", Integer},
    {"ipAddressStorageType", Integer},
};
constexpr table::ExpectedColumn tcp_conn_index[] = {
    {"tcpConnLocalAddress", IpAddress},
    {"tcpConnLocalPort", Integer},
    {"tcpConnRemAddress", IpAddress},
    {"tcpConnRemPort", Integer},
};
constexpr table::ExpectedColumn tcp_conn_column_checks[] = {
    {"tcpConnState", Integer},     {"tcpConnLocalAddress", IpAddress},
    {"tcpConnLocalPort", Integer}, {"tcpConnRemAddress", IpAddress},
    {"tcpConnRemPort", Integer},
};
// udpTable's two columns are exactly its index objects, so this one array serves as both indexes
// and columns in the check.
constexpr table::ExpectedColumn udp_index[] = {{"udpLocalAddress", IpAddress},
                                               {"udpLocalPort", Integer}};

// Twenty ip scalars, the number the empty-sample test expects as the whole ip section when no
// table rows are built.
constexpr table::ExpectedColumn ip_scalar_objects[] = {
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
// Fourteen tcp scalars; tcpCurrEstab is the one Gauge32, and its value comes from the established
// count of the connection list that the builder is given.
constexpr table::ExpectedColumn tcp_scalar_objects[] = {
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
constexpr table::ExpectedColumn udp_scalar_objects[] = {
    {"udpInDatagrams", Counter32},
    {"udpNoPorts", Counter32},
    {"udpInErrors", Counter32},
    {"udpOutDatagrams", Counter32},
};

// The instance OIDs of RFC1213-MIB scalars, each checked for its syntax and access.
ManagedResult<ScalarOids> scalar_oids(const mib::MibRegistry& mibs,
                                      std::span<const table::ExpectedColumn> scalars) {
    // Each bare name is qualified with RFC1213-MIB and resolved to its instance OID; the map is
    // keyed by the bare name, so ipForwarding maps to the ipForwarding object's OID with arc 0
    // appended.
    ScalarOids out;
    for (const auto& scalar : scalars) {
        const auto qualified = fmt::format("RFC1213-MIB::{}", scalar.name);
        const auto oid = resolve_scalar_instance(
            mibs, qualified, ScalarRequirement{.base = scalar.base, .readable_scalar = false});
        if (oid) {
            out.emplace(std::string(scalar.name), *oid);
            continue;
        }
        // The first scalar that fails ends the loop, so later scalars go unchecked; every fault
        // other than the two named ones is reported as a syntax or access mismatch.
        switch (oid.error().fault) {
        case ScalarFault::MissingOrAmbiguous:
            return schema_error(fmt::format("scalar {} is missing or ambiguous", scalar.name));
        case ScalarFault::NoOid:
            return schema_error(fmt::format("scalar {} has no OID", qualified));
        default:
            return schema_error(
                fmt::format("scalar {} has incompatible syntax or access", scalar.name));
        }
    }
    return out;
}

ManagedResult<table::TableSchema> checked_table(const mib::MibRegistry& mibs,
                                                const TableCheck& check) {
    // An error from from_mib or from the validation is returned unchanged; only a schema that
    // passes both is returned.
    QUARVEL_TRY_ASSIGN(auto schema, table::TableSchema::from_mib(mibs, check.name));
    QUARVEL_TRY(
        table::validate_table_with_column_count(schema, check.indexes, check.columns, check.total));
    return schema;
}

} // namespace

// Tables are checked before scalars and each step returns on failure, so the first mismatch in
// this order is the one reported. layout is left unset here; callers assign it, as the builders
// test does with resolve_layout.
ManagedResult<NetworkSchemas> NetworkSchemas::create(const mib::MibRegistry& mibs) {
    NetworkSchemas out;
    QUARVEL_TRY_ASSIGN(
        out.at_table, checked_table(mibs, {"RFC1213-MIB::atTable", at_index, at_column_checks, 3}));
    QUARVEL_TRY_ASSIGN(
        out.ip_addr_table,
        checked_table(mibs, {"RFC1213-MIB::ipAddrTable", ip_addr_index, ip_addr_column_checks, 5}));
    QUARVEL_TRY_ASSIGN(out.ip_route_table,
                       checked_table(mibs, {"RFC1213-MIB::ipRouteTable", ip_route_index,
                                            ip_route_column_checks, 13}));
    QUARVEL_TRY_ASSIGN(out.ip_net_to_media_table,
                       checked_table(mibs, {"RFC1213-MIB::ipNetToMediaTable", ip_net_to_media_index,
                                            ip_net_to_media_column_checks, 4}));
    QUARVEL_TRY_ASSIGN(out.ip_address_table,
                       checked_table(mibs, {"IP-MIB::ipAddressTable", ip_address_index,
                                            ip_address_column_checks, 11}));
    QUARVEL_TRY_ASSIGN(out.tcp_conn_table,
                       checked_table(mibs, {"RFC1213-MIB::tcpConnTable", tcp_conn_index,
                                            tcp_conn_column_checks, 5}));
    QUARVEL_TRY_ASSIGN(out.udp_table,
                       checked_table(mibs, {"RFC1213-MIB::udpTable", udp_index, udp_index, 2}));
    QUARVEL_TRY_ASSIGN(out.ip_scalars, scalar_oids(mibs, ip_scalar_objects));
    QUARVEL_TRY_ASSIGN(out.tcp_scalars, scalar_oids(mibs, tcp_scalar_objects));
    QUARVEL_TRY_ASSIGN(out.udp_scalars, scalar_oids(mibs, udp_scalar_objects));
    return out;
}

} // namespace quarvel::agent::mib2
