/*
 * Turns an authorized request, together with a registry snapshot or the outcome of a SET, into the
 * Response PDU that carries the request's id. `response_for` dispatches reads by PDU type to
 * per-type answerers, which query the snapshot binding by binding. A provider failure replaces the
 * whole answer with an error status, an index and the request's own bindings. SNMPv1 has no
 * exception values, so a missing object becomes noSuchName and SET errors are mapped onto SNMPv1
 * statuses; later versions put noSuchObject, noSuchInstance or endOfMibView into the binding
 * instead.
 */
#include "agent/request/response_builder.hpp"

#include <array>
#include <optional>
#include <variant>

#include "agent/framework/registry/bulk_walk.hpp"
#include "agent/framework/registry/index_snapshot.hpp"

namespace quarvel::agent::request {
namespace {

using snmp::ErrorStatus;
using snmp::Pdu;
using snmp::SnmpVersion;
using snmp::Value;
using snmp::VarBind;

// Error indexes are 1-based on the wire; position 0 becomes index 1.
std::int32_t one_based(std::size_t position) {
    return static_cast<std::int32_t>(position + 1);
}

Pdu response(const Pdu& request, ErrorAnswer answer) {
    return Pdu{std::move(answer.bindings), request.request_id, answer.status.value(), answer.index,
               snmp::PduType::Response};
}

Pdu answer_ok(const Pdu& request, std::vector<VarBind> results) {
    return response(request, {ErrorStatus::NoError, 0, std::move(results)});
}

Pdu answer_failure(const Pdu& request, SnmpVersion version, const ManagedObjectError& error,
                   std::size_t position) {
    return response(request, provider_error(version, error, position, request.varbinds));
}

Pdu answer_no_such_name(const Pdu& request, std::size_t position) {
    return response_error(request, ErrorStatus::NoSuchName, one_based(position));
}

Pdu answer_get(const snmp::AgentRequest& request, const RequestContext& context,
               const AgentIndexSnapshot& snapshot) {
    const auto& bindings = request.pdu.varbinds;
    const bool v1 = request.version == SnmpVersion::V1;
    std::vector<VarBind> results;
    results.reserve(bindings.size());
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        const auto& name = bindings[i].name;
        auto got = snapshot.get(context, name);
        if (auto* found = std::get_if<outcome::Found>(&got)) {
            results.push_back(std::move(found->binding));
        } else if (auto* failed = std::get_if<outcome::Failed>(&got)) {
            // The first failing binding ends the loop, and the answer carries the request's
            // bindings, not the results gathered so far.
            return answer_failure(request.pdu, request.version, failed->error, i);
        } else if (v1) {
            // For SNMPv1, a missing third binding (i = 2) ends the loop with noSuchName at index
            // 3.
            return answer_no_such_name(request.pdu, i);
        } else if (std::holds_alternative<outcome::NoSuchInstance>(got)) {
            results.push_back({name, Value::no_such_instance()});
        } else {
            results.push_back({name, Value::no_such_object()});
        }
    }
    return answer_ok(request.pdu, std::move(results));
}

Pdu answer_get_next(const snmp::AgentRequest& request, const RequestContext& context,
                    const AgentIndexSnapshot& snapshot) {
    const auto& bindings = request.pdu.varbinds;
    // One candidate budget is taken from the snapshot before the loop and handed to the lookup of
    // every binding.
    auto budget = snapshot.traversal_candidate_limit();
    std::vector<VarBind> results;
    results.reserve(bindings.size());
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        const auto& name = bindings[i].name;
        auto next = snapshot.get_next_with_budget(context, name, budget);
        if (auto* found = std::get_if<outcome::Found>(&next)) {
            results.push_back(std::move(found->binding));
        } else if (auto* failed = std::get_if<outcome::Failed>(&next)) {
            return answer_failure(request.pdu, request.version, failed->error, i);
        } else if (request.version == SnmpVersion::V1) {
            return answer_no_such_name(request.pdu, i);
        } else {
            // endOfMibView keeps the name that was asked for, since there is no next name to
            // return.
            results.push_back({name, Value::end_of_mib_view()});
        }
    }
    return answer_ok(request.pdu, std::move(results));
}

Pdu answer_get_bulk(const snmp::AgentRequest& request, const RequestContext& context,
                    const AgentIndexSnapshot& snapshot, std::size_t max_packet_size) {
    std::vector<VarBind> results;
    std::optional<Pdu> failure;
    // `walk_bulk` calls back once for each binding it produces, with that binding's request
    // position. If a failure was recorded, the collected results are dropped.
    walk_bulk(request.pdu, context, snapshot, max_packet_size,
              [&](std::size_t position, const snmp::Oid& asked, NextOutcome& next) {
                  if (auto* found = std::get_if<outcome::Found>(&next)) {
                      results.push_back(std::move(found->binding));
                  } else if (auto* failed = std::get_if<outcome::Failed>(&next)) {
                      failure =
                          answer_failure(request.pdu, request.version, failed->error, position);
                  } else {
                      results.push_back({asked, Value::end_of_mib_view()});
                  }
              });
    if (failure) {
        return std::move(*failure);
    }
    return answer_ok(request.pdu, std::move(results));
}

// SNMPv1 status of a status carried by a refused SET, indexed by status - noAccess.
constexpr std::array<ErrorStatus, 13> v1_set_statuses = {
    ErrorStatus::NoSuchName, // noAccess
    ErrorStatus::BadValue,   // wrongType
    ErrorStatus::BadValue,   // wrongLength
    ErrorStatus::BadValue,   // wrongEncoding
    ErrorStatus::BadValue,   // wrongValue
    ErrorStatus::NoSuchName, // noCreation
    ErrorStatus::BadValue,   // inconsistentValue
    ErrorStatus::GenErr,     // resourceUnavailable
    ErrorStatus::GenErr,     // commitFailed
    ErrorStatus::GenErr,     // undoFailed
    ErrorStatus::GenErr,     // authorizationError
    ErrorStatus::ReadOnly,   // notWritable
    ErrorStatus::NoSuchName, // inconsistentName
};

ErrorStatus v1_set_status(const ManagedObjectError& error) {
    using Kind = ManagedObjectError::Kind;
    switch (error.kind()) {
    // An invalid value maps straight to badValue and a non-writable object to readOnly, without
    // going through the table.
    case Kind::InvalidValue:
        return ErrorStatus::BadValue;
    case Kind::NotWritable:
        return ErrorStatus::ReadOnly;
    case Kind::SetFailed: {
        // The offset counts from noAccess, so noAccess itself is offset 0 and maps to noSuchName.
        // A status below noAccess or past the table's 13 entries gives genErr.
        const auto offset =
            error.error_status().value() - ErrorStatus(ErrorStatus::NoAccess).value();
        if (offset >= 0 && offset < static_cast<std::int32_t>(v1_set_statuses.size())) {
            return v1_set_statuses[static_cast<std::size_t>(offset)];
        }
        return ErrorStatus::GenErr;
    }
    case Kind::Schema:
    case Kind::RegistrationConflict:
    case Kind::ResourceUnavailable:
    case Kind::OperationFailed:
    case Kind::LimitExceeded:
        // Registry-level errors have no SNMPv1 counterpart and fall through to genErr.
        break;
    }
    return ErrorStatus::GenErr;
}

} // namespace

// The registry reports every refusal of a binding or a provider as SetFailed with the request
// position: a provider's own error points at the first binding of its group. Any other error
// has no position and points at the first binding.
Pdu set_response(const snmp::AgentRequest& request, const ManagedResult<void>& done) {
    if (done) {
        // A successful SET echoes the bindings exactly as they were sent.
        return answer_ok(request.pdu, request.pdu.varbinds);
    }
    const auto& error = done.error();
    const auto index = error.kind() == ManagedObjectError::Kind::SetFailed
                           ? static_cast<std::int32_t>(error.set_index())
                           : 1;
    // SNMPv2c and SNMPv3 pass the error's own status through unchanged; only SNMPv1 is mapped.
    const auto status =
        request.version == SnmpVersion::V1 ? v1_set_status(error) : error.error_status();
    return response_error(request.pdu, status, index);
}

bool is_answered(snmp::PduType type) {
    using snmp::PduType;
    return type != PduType::Response && type != PduType::Report && type != PduType::V2Trap;
}

Pdu response_for(const snmp::AgentRequest& request, const RequestContext& context,
                 const AgentIndexSnapshot& snapshot, std::size_t max_packet_size) {
    using snmp::PduType;
    switch (request.pdu.pdu_type) {
    case PduType::Get:
        return answer_get(request, context, snapshot);
    case PduType::GetNext:
        return answer_get_next(request, context, snapshot);
    case PduType::GetBulk:
        if (request.version != SnmpVersion::V1) {
            return answer_get_bulk(request, context, snapshot, max_packet_size);
        }
        // GETBULK does not exist in SNMPv1, so it falls through to genErr like the unserved types.
        break;
    case PduType::Set:
    case PduType::Response:
    case PduType::Inform:
    case PduType::V2Trap:
    case PduType::Report:
        break;
    }
    // The index is 0 because no single binding is at fault.
    return response_error(request.pdu, ErrorStatus::GenErr, 0);
}

ErrorAnswer provider_error(SnmpVersion version, const ManagedObjectError& error,
                           std::size_t position, std::span<const VarBind> bindings) {
    const auto status =
        version == SnmpVersion::V1 ? ErrorStatus(ErrorStatus::GenErr) : error.error_status();
    return {status, one_based(position), {bindings.begin(), bindings.end()}};
}

Pdu response_error(const Pdu& request, ErrorStatus status, std::int32_t index) {
    // The request's bindings are copied into the answer unchanged.
    return response(request, {status, index, request.varbinds});
}

} // namespace quarvel::agent::request
