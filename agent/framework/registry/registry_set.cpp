
/*
 * Carries out an SNMP SET against the providers in phases. Every binding is first matched to the
 * provider whose claims contain it and checked for writability, write access and syntax; the first
 * failing binding ends the request before any provider is called. Bindings are grouped per
 * provider, each group is prepared, then all prepared sets commit and run their after-commit
 * actions, and a failure in those two phases undoes committed sets in reverse order. Errors carry
 * the 1-based request position of the binding concerned. queued_set orders SETs through a queue
 * and runs them off the calling task.
 */
#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/framework/registry/shared_registry.hpp"
#include "agent/framework/table/syntax_validation.hpp"
#include "agent/runtime/blocking_pool.hpp"
#include "support/expected.hpp"

namespace quarvel::agent {
namespace {

using snmp::ErrorStatus;

// One provider's share of a SET: its bindings in request order with their 0-based positions.
struct SetGroup {
    // Points into the state validated against; groups are matched by this pointer to gather one
    // provider's bindings.
    const ProviderEntry* entry;
    std::vector<std::size_t> positions;
    std::vector<snmp::VarBind> bindings;
};

struct Prepared {
    std::unique_ptr<PreparedSet> set;
    // Request position of the group's first binding, where commit-phase errors are reported.
    std::size_t first_position;
};

ManagedObjectError set_failed(std::string message, ErrorStatus status, std::size_t position) {
    // The SNMP error index is 1-based: position 0 is reported as index 1.
    return ManagedObjectError::set_failed(std::move(message), status,
                                          static_cast<std::uint32_t>(position + 1));
}

// Finds the owning claim, checks MIB write access, the policies and the value's syntax.
ManagedResult<const ProviderEntry*> validate_binding(const RegistryState& state,
                                                     const RequestAccess& access,
                                                     const snmp::VarBind& binding,
                                                     std::size_t position) {
    const ProviderEntry* owner = nullptr;
    const ObjectClaim* claim = nullptr;
    // Providers are tried in state order; the first with a claim covering the instance owns the
    // binding.
    for (const auto& entry : state.providers) {
        claim = registry::claim_for_instance(entry->layout->claims(), binding.name);
        if (claim != nullptr) {
            owner = entry.get();
            break;
        }
    }
    if (claim == nullptr) {
        return std::unexpected(
            set_failed("object instance is not managed", ErrorStatus::NoCreation, position));
    }
    if (!claim->writable) {
        return std::unexpected(
            set_failed("object is not writable", ErrorStatus::NotWritable, position));
    }
    if (!access.allows(binding.name, AccessKind::Write)) {
        return std::unexpected(
            set_failed("write access is denied", ErrorStatus::NoAccess, position));
    }
    if (auto valid = table::validate_syntax_value(*claim->syntax, binding.value); !valid) {
        // A value of the wrong kind reports WrongType; a value of the right kind that still fails
        // the syntax keeps the status the validation chose.
        const auto status = table::kind_fits(binding.value.kind(), *claim->syntax->base)
                                ? valid.error().error_status()
                                : ErrorStatus::WrongType;
        return std::unexpected(set_failed("value does not match the MIB syntax", status, position));
    }
    return owner;
}

ManagedResult<std::vector<SetGroup>> group_bindings(const RegistryState& state,
                                                    const RequestContext& context,
                                                    std::span<const snmp::VarBind> bindings) {
    const auto access = RequestAccess::decide(state, context);
    std::vector<SetGroup> groups;
    for (std::size_t position = 0; position < bindings.size(); ++position) {
        QUARVEL_TRY_ASSIGN(auto owner,
                           validate_binding(state, access, bindings[position], position));
        // A linear search keeps groups in order of first appearance: bindings A, B, A give group A
        // with positions 0 and 2, then group B with position 1.
        auto group = std::ranges::find(groups, owner, &SetGroup::entry);
        if (group == groups.end()) {
            group = groups.insert(groups.end(), SetGroup{owner, {}, {}});
        }
        group->positions.push_back(position);
        group->bindings.push_back(bindings[position]);
    }
    return groups;
}

// The request position a provider's prepare error points at: the k-th binding of its group for
// a SetFailed with 1 <= k <= group size, else the group's first.
std::size_t pointed_position(const SetGroup& group, const ManagedObjectError& error) {
    // With group positions 1, 4, 6, a SetFailed with index 2 points at position 4; index 0 or 5,
    // or any other kind of error, points at position 1.
    const auto k = error.set_index();
    if (error.kind() == ManagedObjectError::Kind::SetFailed && k >= 1 &&
        k <= group.positions.size()) {
        return group.positions[k - 1];
    }
    return group.positions.front();
}

// Undoes prepared[from] down to prepared[0]; false at the first undo that fails.
bool undo_down_from(std::vector<Prepared>& prepared, std::size_t from) {
    // Runs i from `from` down to 0 inclusive without unsigned wraparound, because the test uses
    // i's value before the decrement; a failed undo stops the loop, leaving lower sets not undone.
    for (std::size_t i = from + 1; i-- > 0;) {
        if (!call_provider([&] { return prepared[i].set->undo(); })) {
            return false;
        }
    }
    return true;
}

} // namespace

ManagedResult<void>
ManagedObjectRegistry::execute_set(const RequestContext& context,
                                   std::span<const snmp::VarBind> bindings) const {
    // The SET mutex is held through every provider call, so the phases of two SETs never
    // interleave.
    const support::MutexLock set_lock(shared_->set_mutex);
    if (bindings.empty()) {
        return std::unexpected(
            set_failed("SET requires at least one assignment", ErrorStatus::WrongValue, 0));
    }
    // Validation and grouping use the state current at this point; a state published later is not
    // seen by this SET.
    QUARVEL_TRY_ASSIGN(auto groups, group_bindings(*shared_->current(), context, bindings));

    std::vector<Prepared> prepared;
    prepared.reserve(groups.size());
    // A prepare failure returns at once: sets already prepared are released without commit or
    // undo.
    for (const auto& group : groups) {
        auto set = call_provider(
            [&] { return group.entry->provider->prepare_set(context, group.bindings); });
        if (!set) {
            return std::unexpected(set_failed(set.error().to_string(), set.error().error_status(),
                                              pointed_position(group, set.error())));
        }
        prepared.push_back({std::move(*set), group.positions.front()});
    }

    const auto rolled_back = [&](std::size_t failed, std::optional<std::size_t> undo_from,
                                 std::string message) {
        const auto position = prepared[failed].first_position;
        // A failed rollback replaces the commit message with UndoFailed.
        if (undo_from && !undo_down_from(prepared, *undo_from)) {
            return set_failed("a committed provider could not be rolled back",
                              ErrorStatus::UndoFailed, position);
        }
        return set_failed(std::move(message), ErrorStatus::CommitFailed, position);
    };
    for (std::size_t j = 0; j < prepared.size(); ++j) {
        if (!call_provider([&] { return prepared[j].set->commit(); })) {
            // When commit j fails, sets 0 to j-1 have committed and are undone in reverse, while j
            // itself is not; for j of 2 that undoes 1 then 0, and for j of 0 nothing.
            const auto undo_from = j == 0 ? std::nullopt : std::optional(j - 1);
            return std::unexpected(
                rolled_back(j, undo_from, "a prepared provider could not commit"));
        }
    }
    for (std::size_t j = 0; j < prepared.size(); ++j) {
        if (!call_provider([&] { return prepared[j].set->after_commit(); })) {
            // Every set has committed by now, so undo starts from the last one, while the error
            // points at the failing group's first position.
            return std::unexpected(rolled_back(j, prepared.size() - 1,
                                               "a provider post-commit action could not be "
                                               "completed"));
        }
    }
    return {};
}

asio::awaitable<ManagedResult<void>>
ManagedObjectRegistry::queued_set(RequestContext context,
                                  std::vector<snmp::VarBind> bindings) const {
    // The queue turn moves into the job and lives as long as the job, so the next SET cannot start
    // while this one runs, even if this coroutine stops waiting.
    auto turn = co_await shared_->set_queue.lock();
    // Copying *this shares the registry, which keeps it alive while the job runs.
    auto job = [registry = *this, turn = std::move(turn), context = std::move(context),
                bindings = std::move(bindings)] {
        return registry.execute_set(context, bindings);
    };
    auto done = co_await runtime::run_blocking(std::move(job));
    // An empty result means the blocking run gave nothing back, reported as OperationFailed.
    if (!done) {
        co_return std::unexpected(ManagedObjectError::operation_failed());
    }
    co_return std::move(*done);
}

} // namespace quarvel::agent
