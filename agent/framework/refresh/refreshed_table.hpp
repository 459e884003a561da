#pragma once

// The table a periodically refreshed group serves: the group's refresh job replaces it whole,
// through the registry once the group is registered, so that requests read exactly the table the
// registry accepted.

#include <memory>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/registry/registration_slot.hpp"
#include "agent/framework/table/publisher.hpp"
#include "agent/framework/table/snapshot_table.hpp"

namespace quarvel::agent {

class RefreshedTable {
public:
    explicit RefreshedTable(SnapshotTable initial = {});

    // The table served now: the one the registry published last, once registered.
    std::shared_ptr<const SnapshotTable> current() const { return table_.current(); }
    // The group's registration, once the registry has it; the table the registry made of the
    // initial one is served from then on.
    void set_registration(RegistrationHandle handle);

    // Serves `next` from now on. Once registered, the registry checks it (and cuts it to the
    // instance limits) before anyone reads it; when it refuses it, the current table stays and the
    // registry's error is returned. One refresh job publishes: calls never overlap.
    ManagedResult<void> publish(SnapshotTable next);

private:
    Publisher<SnapshotTable> table_;
    RegistrationSlot registration_;
};

} // namespace quarvel::agent
