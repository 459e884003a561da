/*
 * Installs VACM when enabled: builds the provider and policy from the configuration, registers the
 * provider, persists the configured state and only then makes the policy mandatory, each failure
 * returning before the later steps.
 */
#include "agent/security/vacm/vacm_install.hpp"

#include "agent/security/vacm/vacm_table_provider.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::vacm {

ManagedResult<void> install(ProviderAssembly& assembly) {
    const auto& config = assembly.config;
    QUARVEL_TRY_ASSIGN(auto created,
                       VacmTableProvider::create(assembly.registry.mib(), config.vacm_enabled,
                                                 config.vacm_security_to_group, config.vacm_access,
                                                 config.vacm_views, assembly.file));
    // Disabled VACM installs nothing and succeeds.
    if (!created) {
        return {};
    }
    QUARVEL_TRY(register_group(assembly.registry, created->provider));
    QUARVEL_TRY(created->provider->persist_configured_state());
    return assembly.registry.set_mandatory_access_policy(std::move(created->policy));
}

} // namespace quarvel::agent::vacm
