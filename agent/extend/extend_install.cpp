/*
 * Wires the extend provider into the agent's assembly. It copies the extend settings from the
 * configuration, creates the table provider and registers it. It then hands the registration
 * handle to the store, adds a read preparer for run on read, and queues the trigger job with the
 * background tasks.
 */
#include "agent/extend/extend_install.hpp"

#include "agent/extend/extend_reads.hpp"
#include "agent/extend/extend_table_provider.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::extend {

ManagedResult<void> install(ProviderAssembly& assembly) {
    const auto& config = assembly.config;
    const ExtendSettings settings{
        .enabled = config.extend_enabled,
        .command_timeout = config.extend_command_timeout,
        .max_output_bytes = config.extend_max_output_bytes,
        .max_concurrent_commands = config.extend_max_concurrent_commands,
        .max_entries = config.extend_max_entries,
    };
    QUARVEL_TRY_ASSIGN(auto created, ExtendTableProvider::create(
                                         assembly.registry.mib(), settings, config.extend_entries,
                                         config.managed_extend_entries, assembly.file));
    // An empty result from create means no provider is installed, and this is not an error.
    if (!created) {
        return {};
    }
    // The store refreshes the registration after every change of rows or line counts.
    QUARVEL_TRY_ASSIGN(auto handle, assembly.registry.register_provider(created->provider));
    created->store->set_registration(std::move(handle));
    assembly.read_preparers.push_back(std::make_shared<const ExtendReadPreparer>(created->store));
    assembly.background.emplace_back(
        [job = std::move(created->job)](const asio::any_io_executor& executor) mutable {
            return std::move(job).spawn(executor);
        });
    return {};
}

} // namespace quarvel::agent::extend
