/*
 * Builds the user store from the configured and persisted users, and publishes it and a user-based
 * access policy on the assembly. Only when the table is enabled does it register the table
 * provider and hand the registration handle to the store. Any failure returns at once through the
 * try macros.
 */
#include "agent/security/usm/usm_install.hpp"

#include "agent/security/usm/usm_user_access.hpp"
#include "agent/security/usm/usm_user_store.hpp"
#include "agent/security/usm/usm_user_table.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::usm {

ManagedResult<void> install(ProviderAssembly& assembly) {
    const auto& config = assembly.config;
    QUARVEL_TRY_ASSIGN(auto users,
                       UsmUserStore::create(config.engine_id, config.usm_users, config.user_access,
                                            config.persisted_usm_users, assembly.file,
                                            !config.vacm_enabled));
    assembly.users = users;
    assembly.user_access = std::make_shared<const UserAccessPolicy>(users);
    // The store refreshes the table's registration after every committed change.
    QUARVEL_TRY_ASSIGN(
        auto provider,
        UsmUserTableProvider::create(assembly.registry.mib(), config.usm_users_enabled, users));
    // A disabled table yields a null provider; the store and the access policy stay installed on
    // the assembly.
    if (provider == nullptr) {
        return {};
    }
    QUARVEL_TRY_ASSIGN(auto handle, assembly.registry.register_provider(std::move(provider)));
    users->set_registration(std::move(handle));
    return {};
}

} // namespace quarvel::agent::usm
