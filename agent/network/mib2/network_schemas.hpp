#pragma once

// The tables and scalars the network builders serve, taken once from the loaded MIBs and checked
// against the columns and syntaxes the builders write.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/table/instance_layout.hpp"
#include "agent/framework/table/table_schema.hpp"
#include "mib/registry.hpp"

namespace quarvel::agent::mib2 {

// Scalar name -> instance OID (the object's OID and arc 0).
using ScalarOids = std::map<std::string, snmp::Oid, std::less<>>;

struct NetworkSchemas {
    table::TableSchema at_table;
    table::TableSchema ip_addr_table;
    table::TableSchema ip_route_table;
    table::TableSchema ip_net_to_media_table;
    table::TableSchema ip_address_table;
    table::TableSchema tcp_conn_table;
    table::TableSchema udp_table;
    ScalarOids ip_scalars;
    ScalarOids tcp_scalars;
    ScalarOids udp_scalars;
    // The layout the sections are written in: the group's, for the sections it serves.
    std::shared_ptr<const InstanceLayout> layout;

    // All seven tables and thirty-eight scalars, whichever sections are served.
    static ManagedResult<NetworkSchemas> create(const mib::MibRegistry& mibs);
};

} // namespace quarvel::agent::mib2
