#pragma once

// The walk of a GETBULK request in the order of its response, shared by the response and by
// whatever must know before answering which instances the response will read.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/registry.hpp"
#include "snmp/pdu.hpp"

namespace quarvel::agent {

// The most bindings a GETBULK response holds: max(max_packet_size / 8, 1).
constexpr std::size_t bulk_binding_cap(std::size_t max_packet_size) {
    return std::max<std::size_t>(max_packet_size / 8, 1);
}

// Walks the GETBULK `pdu` under one traversal budget: the next instance of each non-repeater
// (the PDU's non-repeaters clamped to 0..N), then up to max-repetitions rounds asking, for each
// repeater in request order, the next instance after its current OID, which a found instance
// replaces. Calls `visit(position, asked, next)` for every step in response order: the 0-based
// request position, the OID asked after, and the outcome, which `visit` may move from. Every step
// that did not fail is one binding of the response, so the walk stops when the response holds
// `bulk_binding_cap(max_packet_size)` bindings, after a failed step, and after a round in which no
// repeater found an instance.
template <std::invocable<std::size_t, const snmp::Oid&, NextOutcome&> Visit>
void walk_bulk(const snmp::Pdu& pdu, const RequestContext& context,
               const AgentIndexSnapshot& snapshot, std::size_t max_packet_size, Visit&& visit) {
    const auto& bindings = pdu.varbinds;
    const auto non_repeaters =
        std::min(static_cast<std::size_t>(std::max(pdu.error_status, 0)), bindings.size());
    auto room = bulk_binding_cap(max_packet_size);
    auto budget = snapshot.traversal_candidate_limit();

    for (std::size_t i = 0; i < non_repeaters && room > 0; ++i, --room) {
        auto next = snapshot.get_next_with_budget(context, bindings[i].name, budget);
        const bool failed = std::holds_alternative<outcome::Failed>(next);
        visit(i, bindings[i].name, next);
        if (failed) {
            return;
        }
    }

    std::vector<snmp::Oid> current;
    for (std::size_t i = non_repeaters; i < bindings.size(); ++i) {
        current.push_back(bindings[i].name);
    }
    for (std::int32_t round = 0; round < pdu.error_index && !current.empty(); ++round) {
        bool any_found = false;
        for (std::size_t j = 0; j < current.size(); ++j, --room) {
            if (room == 0) {
                return;
            }
            auto next = snapshot.get_next_with_budget(context, current[j], budget);
            if (std::holds_alternative<outcome::Failed>(next)) {
                visit(non_repeaters + j, current[j], next);
                return;
            }
            const auto* found = std::get_if<outcome::Found>(&next);
            auto reached = found != nullptr ? std::optional(found->binding.name) : std::nullopt;
            visit(non_repeaters + j, current[j], next);
            if (reached) {
                current[j] = std::move(*reached);
                any_found = true;
            }
        }
        if (!any_found) {
            return;
        }
    }
}

} // namespace quarvel::agent
