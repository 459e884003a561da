#pragma once

#include <cstddef>
#include <string>

#include "agent/core/socket_address.hpp"
#include "snmp/error.hpp"
#include "snmp/pdu.hpp"

// The per-packet trace lines, logged at trace level with the packet target. Everything here
// formats; nothing decides.
namespace quarvel::agent::request {

std::string received_request_trace(const SocketAddress& peer, std::size_t bytes,
                                   snmp::SnmpVersion version, const snmp::Pdu& request);
std::string sent_response_trace(const SocketAddress& peer, std::size_t bytes,
                                snmp::SnmpVersion version, const snmp::Pdu& response);
std::string sent_report_trace(const SocketAddress& peer, std::size_t bytes);
std::string decode_failure_trace(const SocketAddress& peer, std::size_t bytes,
                                 const snmp::Error& error);

// "version=V2c pdu=GetNext request_id=1 error_status=0 error_index=0 varbind_count=2 oids=[...]";
// at most 16 OIDs are listed.
std::string pdu_summary(snmp::SnmpVersion version, const snmp::Pdu& pdu);

} // namespace quarvel::agent::request
