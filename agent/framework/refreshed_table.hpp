#pragma once

// The table a periodically refreshed group serves: requests read the current table, the group's
// refresh job replaces it whole.

#include <memory>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/publisher.hpp"
#include "agent/framework/registration_slot.hpp"
#include "agent/framework/snapshot_table.hpp"

namespace quarvel::agent {

class RefreshedTable {
public:
    explicit RefreshedTable(SnapshotTable initial = {});

    std::shared_ptr<const SnapshotTable> current() const { return table_.current(); }
    // The group's registration, once the registry has it.
    void set_registration(RegistrationHandle handle) { registration_.set(std::move(handle)); }

    // Serves `next` from now on. When its instance OIDs differ from the current table's, the
    // registry re-reads them; if it refuses them, the current table is served again and the
    // registry's error returned. One refresh job publishes: calls never overlap.
    ManagedResult<void> publish(SnapshotTable next);

private:
    Publisher<SnapshotTable> table_;
    RegistrationSlot registration_;
};

} // namespace quarvel::agent
