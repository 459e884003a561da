/*
 * Decides which extension rows a read request should run before it is answered, and starts those
 * runs. tokens_to_run collects the expired rows from the store's current state and stops early
 * when there are none. It then gathers the output tokens the PDU touches and keeps only those that
 * are expired. GET uses the names given, GETNEXT and GETBULK preview the next instances, and walks
 * under nsExtendOutput2Table add every permitted run-on-read row. The preparer then awaits
 * ensure_output for each token in turn.
 */
#include "agent/extend/extend_reads.hpp"

#include <algorithm>

#include "agent/extend/extend_command.hpp"
#include "agent/extend/extend_instances.hpp"
#include "agent/extend/extend_runs.hpp"
#include "agent/framework/registry/bulk_walk.hpp"
#include "agent/framework/registry/index_snapshot.hpp"

namespace quarvel::agent::extend {
namespace {

// Adds the token of the instance found, when it is an output instance.
void add_found_token(const NextOutcome& next, std::set<Token>& tokens) {
    const auto* found = std::get_if<outcome::Found>(&next);
    // Only a Found outcome names an instance. Other outcomes add nothing.
    if (found == nullptr) {
        return;
    }
    if (auto token = output_token(found->binding.name)) {
        tokens.insert(std::move(*token));
    }
}

// A walk from inside nsExtendOutput2Table visits the lines of every row: every run-on-read row
// whose lines the requester may read.
void add_rows_below_lines(const ExtendStore& store, const snmp::Pdu& pdu,
                          const AgentIndexSnapshot& snapshot, std::set<Token>& tokens) {
    const bool below = std::ranges::any_of(pdu.varbinds, [](const snmp::VarBind& binding) {
        return binding.name.starts_with(output2_table);
    });
    if (!below) {
        return;
    }
    std::set<Token> rows;
    store.collect_all_run_on_read_tokens(rows);
    for (const auto& token : rows) {
        if (snapshot.allows(indexed_oid(output2_entry, column::out_line, token, 1),
                            AccessKind::Read)) {
            tokens.insert(token);
        }
    }
}

// The rows whose output has expired now: the only rows a read may run.
std::set<Token> expired_rows(const ExtendStore& store) {
    std::set<Token> expired;
    const auto now = Clock::now();
    const auto state = store.current();
    for (const auto& [token, row] : state->rows) {
        // With force false only expiry counts, so run-on-set rows are never chosen here.
        if (needs_run(row, false, now)) {
            expired.insert(token);
        }
    }
    return expired;
}

std::set<Token> touched_tokens(const ExtendStore& store, const snmp::Pdu& pdu,
                               const RequestContext& context, const AgentIndexSnapshot& snapshot,
                               std::size_t max_packet_size) {
    std::set<Token> tokens;
    switch (pdu.pdu_type) {
    case snmp::PduType::Get:
        for (const auto& binding : pdu.varbinds) {
            if (auto token = output_token(binding.name);
                token && snapshot.allows(binding.name, AccessKind::Read)) {
                tokens.insert(std::move(*token));
            }
        }
        break;
    case snmp::PduType::GetNext: {
        add_rows_below_lines(store, pdu, snapshot, tokens);
        // One budget is shared by all bindings, so a GETNEXT with many bindings cannot search more
        // candidates in total than the snapshot's limit.
        auto budget = snapshot.traversal_candidate_limit();
        for (const auto& binding : pdu.varbinds) {
            add_found_token(snapshot.get_next_with_budget(context, binding.name, budget), tokens);
        }
        break;
    }
    case snmp::PduType::GetBulk:
        add_rows_below_lines(store, pdu, snapshot, tokens);
        collect_bulk_preview_tokens(pdu, context, snapshot, max_packet_size, tokens);
        break;
    default:
        break;
    }
    return tokens;
}

asio::awaitable<void> run_for_read(std::shared_ptr<ExtendStore> store, std::vector<Token> tokens) {
    for (auto& token : tokens) {
        auto running = ensure_output(store, std::move(token), false);
        // The result of each run is not inspected, so one row's failure does not stop the later
        // rows.
        co_await std::move(running);
    }
}

} // namespace

void collect_bulk_preview_tokens(const snmp::Pdu& pdu, const RequestContext& context,
                                 const AgentIndexSnapshot& snapshot, std::size_t max_packet_size,
                                 std::set<Token>& tokens) {
    walk_bulk(pdu, context, snapshot, max_packet_size,
              [&tokens](std::size_t, const snmp::Oid&, const NextOutcome& next) {
                  add_found_token(next, tokens);
              });
}

std::vector<Token> tokens_to_run(const ExtendStore& store, const snmp::Pdu& pdu,
                                 const RequestContext& context, const AgentIndexSnapshot& snapshot,
                                 std::size_t max_packet_size) {
    const auto expired = expired_rows(store);
    // When nothing has expired, the request is not walked at all.
    if (expired.empty()) {
        return {};
    }
    std::vector<Token> due;
    for (const auto& token : touched_tokens(store, pdu, context, snapshot, max_packet_size)) {
        // Both sets iterate in Token order, so due comes out in that order.
        if (expired.contains(token)) {
            due.push_back(token);
        }
    }
    return due;
}

std::optional<asio::awaitable<void>>
ExtendReadPreparer::prepare_request(const snmp::Pdu& pdu, const RequestContext& context,
                                    const AgentIndexSnapshot& snapshot,
                                    std::size_t max_packet_size) const {
    auto due = tokens_to_run(*store_, pdu, context, snapshot, max_packet_size);
    if (due.empty()) {
        // nullopt lets the request path answer without suspending.
        return std::nullopt;
    }
    return run_for_read(store_, std::move(due));
}

} // namespace quarvel::agent::extend
