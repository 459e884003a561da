#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/registry.hpp"
#include "snmp/agent_codec.hpp"

namespace quarvel::agent::request {

// Whether a request of this PDU type gets a reply. Response, Report and SNMPv2-Trap PDUs
// arriving as requests are dropped: answering them would let one spoofed packet make two agents
// answer each other for ever. Inform and the other types are answered (with genErr where they
// are not served).
bool is_answered(snmp::PduType type);

// The Response PDU for an authorized read: GET, GETNEXT and GETBULK read `snapshot`; a SET (see
// `set_response`) and every other type get genErr. `max_packet_size` caps a GETBULK at
// `bulk_binding_cap(max_packet_size)` bindings. Never fails: every failure is an error status in
// the PDU.
snmp::Pdu response_for(const snmp::AgentRequest& request, const RequestContext& context,
                       const AgentIndexSnapshot& snapshot, std::size_t max_packet_size);

// The Response PDU for an authorized SET, given what the registry's SET of its bindings returned.
snmp::Pdu set_response(const snmp::AgentRequest& request, const ManagedResult<void>& done);

// An error answer without its request id: status, 1-based index, bindings.
struct ErrorAnswer {
    snmp::ErrorStatus status = snmp::ErrorStatus::NoError;
    std::int32_t index = 0;
    std::vector<snmp::VarBind> bindings;
};

// A read failure at 0-based `position`: its status (genErr for SNMPv1), index position + 1 and a
// copy of the request's bindings.
ErrorAnswer provider_error(snmp::SnmpVersion version, const ManagedObjectError& error,
                           std::size_t position, std::span<const snmp::VarBind> bindings);

// A Response PDU with the request's id and bindings and the given status and index.
snmp::Pdu response_error(const snmp::Pdu& request, snmp::ErrorStatus status, std::int32_t index);

} // namespace quarvel::agent::request
