/*
 * Connects the VACM tables to the registry. create loads the schemas and builds the store, then
 * gives that same store to a new access policy and to the provider, so policy checks, GETs and
 * SETs all read one state. GETs hand the store's current state and an instance builder to
 * snapshots_. SETs are prepared against the same schemas and store.
 */
#include "agent/security/vacm/vacm_table_provider.hpp"

#include "agent/security/vacm/vacm_set.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::vacm {

VacmTableProvider::VacmTableProvider(VacmSchemas schemas, std::shared_ptr<VacmStore> store)
    : descriptor_(vacm_descriptor()), schemas_(std::move(schemas)), store_(std::move(store)) {}

ManagedResult<std::optional<VacmTableProvider::Created>>
VacmTableProvider::create(const mib::MibRegistry& mibs, bool vacm_enabled,
                          std::span<const config::VacmSecurityToGroupConfig> security_to_group,
                          std::span<const config::VacmAccessConfig> access,
                          std::span<const config::VacmViewConfig> views,
                          std::shared_ptr<config::AgentConfigFile> config_file) {
    // A disabled VACM yields an empty optional, not an error, and loads no schemas.
    if (!vacm_enabled) {
        return std::nullopt;
    }
    // Schemas load before the store is built, so a missing MIB fails before any configured row is
    // checked.
    QUARVEL_TRY_ASSIGN(auto schemas, load_vacm_schemas(mibs));
    QUARVEL_TRY_ASSIGN(auto store,
                       VacmStore::create(security_to_group, access, views, std::move(config_file)));
    // The policy is made from store while it is still a named local, before store is moved into
    // the provider.
    auto policy = std::make_shared<const VacmAccessPolicy>(store);
    auto provider = std::make_shared<VacmTableProvider>(std::move(schemas), std::move(store));
    return Created{std::move(provider), std::move(policy)};
}

void VacmTableProvider::set_registration(RegistrationHandle handle) const {
    store_->set_registration(std::move(handle));
}

ManagedResult<void> VacmTableProvider::persist_configured_state() const {
    return store_->persist_configured_state();
}

ManagedResult<std::shared_ptr<const SnapshotTable>> VacmTableProvider::table() const {
    // The lambda builds instances from whichever state it is given, using this provider's schemas.
    return snapshots_.table_of(store_->current(), [this](const VacmState& state) {
        return build_instances(schemas_, state);
    });
}

ManagedResult<std::unique_ptr<PreparedSet>>
VacmTableProvider::prepare_set(const RequestContext&,
                               std::span<const snmp::VarBind> bindings) const {
    // The VACM-specific result is widened to the PreparedSet base that the override returns.
    QUARVEL_TRY_ASSIGN(auto prepared, prepare_vacm_set(schemas_, store_, bindings));
    return std::unique_ptr<PreparedSet>(std::move(prepared));
}

} // namespace quarvel::agent::vacm
