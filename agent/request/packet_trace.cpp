// The per-packet trace lines.
#include "agent/request/packet_trace.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quarvel::agent::request {

namespace {

// Caps how many OIDs `oid_list` prints, so a request with many bindings still gives one bounded
// trace line.
constexpr std::size_t listed_oids = 16;

std::string oid_list(const std::vector<snmp::VarBind>& varbinds) {
    std::string out = "[";
    // `shown` is the smaller of the binding count and the cap, so an empty PDU prints "[]".
    const auto shown = std::min(varbinds.size(), listed_oids);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += varbinds[i].name.to_string();
    }
    if (varbinds.size() > listed_oids) {
        // Only the overflow is counted, not printed; with 20 bindings, 16 OIDs are listed,
        // followed by ", ...(+4 more)".
        out += fmt::format(", ...(+{} more)", varbinds.size() - listed_oids);
    }
    out += "]";
    return out;
}

} // namespace

std::string pdu_summary(snmp::SnmpVersion version, const snmp::Pdu& pdu) {
    // The key=value fields always come in this order, so trace lines can be split on spaces and
    // compared field by field.
    return fmt::format("version={} pdu={} request_id={} error_status={} error_index={} "
                       "varbind_count={} oids={}",
                       snmp::version_name(version), snmp::pdu_type_name(pdu.pdu_type),
                       pdu.request_id, pdu.error_status, pdu.error_index, pdu.varbinds.size(),
                       oid_list(pdu.varbinds));
}

std::string received_request_trace(const SocketAddress& peer, std::size_t bytes,
                                   snmp::SnmpVersion version, const snmp::Pdu& request) {
    return fmt::format("snmp packet received: peer={} bytes={} direction=receive {}", peer, bytes,
                       pdu_summary(version, request));
}

std::string sent_response_trace(const SocketAddress& peer, std::size_t bytes,
                                snmp::SnmpVersion version, const snmp::Pdu& response) {
    return fmt::format("snmp packet sent: peer={} bytes={} direction=send {}", peer, bytes,
                       pdu_summary(version, response));
}

// A Report produced while decoding has no PDU to summarize, so only the peer and the byte count
// are logged.
std::string sent_report_trace(const SocketAddress& peer, std::size_t bytes) {
    return fmt::format(
        "snmp packet sent: peer={} bytes={} direction=send pdu=Report generated_by=decode", peer,
        bytes);
}

std::string decode_failure_trace(const SocketAddress& peer, std::size_t bytes,
                                 const snmp::Error& error) {
    // The error's own message is logged next to the number of bytes received, since no PDU could
    // be read from them.
    return fmt::format("snmp packet decode failed: peer={} bytes={} direction=receive error={}",
                       peer, bytes, error.message());
}

} // namespace quarvel::agent::request
