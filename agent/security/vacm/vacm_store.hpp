#pragma once

// The shared VACM store: the rows of the three VACM tables in a RowStore, and the writer of the
// managed VACM block.

#include <memory>
#include <span>

#include "agent/config/config_file.hpp"
#include "agent/config/vacm_config.hpp"
#include "agent/core/managed_object_error.hpp"
#include "agent/framework/rows/row_store.hpp"
#include "agent/security/vacm/vacm_managed_rows.hpp"
#include "agent/security/vacm/vacm_state.hpp"

namespace quarvel::agent::vacm {

class VacmStore : public RowStore<VacmState, &VacmState::version, &managed_rows> {
public:
    using RowStore::RowStore;

    // The configured rows, each list keyed uniquely; a repeated key is a RegistrationConflict.
    static ManagedResult<std::shared_ptr<VacmStore>>
    create(std::span<const config::VacmSecurityToGroupConfig> security_to_group,
           std::span<const config::VacmAccessConfig> access,
           std::span<const config::VacmViewConfig> views,
           std::shared_ptr<config::AgentConfigFile> config_file);

    // Persists the current state: at start-up this puts the managed block in canonical form.
    ManagedResult<void> persist_configured_state() const;
};

} // namespace quarvel::agent::vacm
