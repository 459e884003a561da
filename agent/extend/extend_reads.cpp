#include "agent/extend/extend_reads.hpp"

#include <algorithm>

#include "agent/extend/extend_command.hpp"
#include "agent/extend/extend_instances.hpp"
#include "agent/extend/extend_runs.hpp"

namespace quarvel::agent::extend {
namespace {

// The next instance after `oid`, adding its token when it is an output instance; nothing at the
// end of the view or on a failure.
std::optional<snmp::Oid> step(const RequestContext& context, const AgentIndexSnapshot& snapshot,
                              const snmp::Oid& oid, std::size_t& budget, std::set<Token>& tokens) {
    auto next = snapshot.get_next_with_budget(context, oid, budget);
    const auto* found = std::get_if<outcome::Found>(&next);
    if (found == nullptr) {
        return std::nullopt;
    }
    if (auto token = output_token(found->binding.name)) {
        tokens.insert(std::move(*token));
    }
    return std::move(found->binding.name);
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
        if (needs_run(row, false, now)) {
            expired.insert(token);
        }
    }
    return expired;
}

std::set<Token> touched_tokens(const ExtendStore& store, const snmp::Pdu& pdu,
                               const RequestContext& context, const AgentIndexSnapshot& snapshot) {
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
        auto budget = snapshot.traversal_candidate_limit();
        for (const auto& binding : pdu.varbinds) {
            step(context, snapshot, binding.name, budget, tokens);
        }
        break;
    }
    case snmp::PduType::GetBulk:
        add_rows_below_lines(store, pdu, snapshot, tokens);
        collect_bulk_preview_tokens(pdu, context, snapshot, tokens);
        break;
    default:
        break;
    }
    return tokens;
}

} // namespace

void collect_bulk_preview_tokens(const snmp::Pdu& pdu, const RequestContext& context,
                                 const AgentIndexSnapshot& snapshot, std::set<Token>& tokens) {
    const auto count = pdu.varbinds.size();
    const auto non_repeaters =
        static_cast<std::size_t>(std::clamp<std::int64_t>(pdu.error_status, 0, count));
    const auto max_repetitions = std::max(pdu.error_index, 0);
    auto budget = snapshot.traversal_candidate_limit();
    for (std::size_t i = 0; i < non_repeaters; ++i) {
        step(context, snapshot, pdu.varbinds[i].name, budget, tokens);
    }
    std::vector<snmp::Oid> current;
    for (std::size_t i = non_repeaters; i < count; ++i) {
        current.push_back(pdu.varbinds[i].name);
    }
    for (std::int32_t round = 0; round < max_repetitions && !current.empty(); ++round) {
        bool advanced = false;
        for (auto& oid : current) {
            if (auto next = step(context, snapshot, oid, budget, tokens)) {
                oid = std::move(*next);
                advanced = true;
            }
        }
        if (!advanced || budget == 0) {
            break;
        }
    }
}

std::vector<Token> tokens_to_run(const ExtendStore& store, const snmp::Pdu& pdu,
                                 const RequestContext& context,
                                 const AgentIndexSnapshot& snapshot) {
    const auto expired = expired_rows(store);
    if (expired.empty()) {
        return {};
    }
    std::vector<Token> due;
    for (const auto& token : touched_tokens(store, pdu, context, snapshot)) {
        if (expired.contains(token)) {
            due.push_back(token);
        }
    }
    return due;
}

asio::awaitable<void> run_for_read(std::shared_ptr<ExtendStore> store, std::vector<Token> tokens) {
    for (auto& token : tokens) {
        auto running = ensure_output(store, std::move(token), false);
        co_await std::move(running);
    }
}

} // namespace quarvel::agent::extend
