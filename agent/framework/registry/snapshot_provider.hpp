#pragma once

// Providers that answer every read from a snapshot table, and the cache that builds a store's
// table once per published state.

#include <memory>
#include <optional>
#include <vector>

#include "agent/framework/registry/provider.hpp"
#include "agent/framework/table/publisher.hpp"
#include "agent/framework/table/snapshot_table.hpp"
#include "support/expected.hpp"
#include "support/mutex.hpp"

namespace quarvel::agent {

// instance_oids, get and get_listed are look-ups in the table the subclass serves now; the
// instance list is the table's order, so a listed position finds its instance without a search.
class SnapshotProvider : public ManagedObjectProvider {
public:
    ManagedResult<std::vector<snmp::Oid>> instance_oids() const final;
    ManagedResult<std::optional<snmp::Value>> get(const RequestContext& context,
                                                  const snmp::Oid& oid) const final;
    ManagedResult<std::optional<snmp::Value>> get_listed(const RequestContext& context,
                                                         const snmp::Oid& oid,
                                                         std::size_t position) const final;

    // The table serving reads now.
    virtual ManagedResult<std::shared_ptr<const SnapshotTable>> table() const = 0;
};

// The table of a store's current state: the first read of a state builds it, every later read of
// the same state shares it. Only one build runs at a time; readers of a state already built never
// wait for it.
template <typename State>
class StateSnapshots {
public:
    template <typename Build>
    ManagedResult<std::shared_ptr<const SnapshotTable>>
    table_of(const std::shared_ptr<const State>& state, Build&& build) const {
        if (auto table = built_for(state)) {
            return table;
        }
        const support::MutexLock lock(build_mutex_);
        if (auto table = built_for(state)) {
            return table;
        }
        QUARVEL_TRY_ASSIGN(auto built, build(*state));
        auto table = std::make_shared<const SnapshotTable>(std::move(built));
        built_.replace(Built{state, table});
        return table;
    }

private:
    // The state is held weakly: a replaced state (key material included) is released at once.
    struct Built {
        std::weak_ptr<const State> state;
        std::shared_ptr<const SnapshotTable> table;
    };

    std::shared_ptr<const SnapshotTable>
    built_for(const std::shared_ptr<const State>& state) const {
        const auto built = built_.current();
        return built->state.lock() == state ? built->table : nullptr;
    }

    mutable support::Mutex build_mutex_;
    mutable Publisher<Built> built_{Built{}};
};

} // namespace quarvel::agent
