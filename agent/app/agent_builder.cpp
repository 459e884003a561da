/*
 * Turns an agent configuration into a bound SNMP agent in two stages. create compiles the MIB set,
 * opens the configuration file when one is set, advances the persisted engine boots and builds the
 * registry, engine runtime and user store. It then registers the providers in a fixed order:
 * users, access control, extensions, the system group and then the periodic groups. The install
 * steps share one ProviderAssembly, which collects the periodic jobs. bind consumes the builder:
 * it runs the jobs' first refresh, builds the request handler and the async agent, spawns the jobs
 * and the extension trigger job, and logs the start-up summary.
 */
#include "agent/app/agent_builder.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "agent/app/diagnostics.hpp"
#include "agent/config/config_file.hpp"
#include "agent/core/log.hpp"
#include "agent/extend/extend_reads.hpp"
#include "agent/extend/extend_table_provider.hpp"
#include "agent/framework/provider_install.hpp"
#include "agent/framework/system_group.hpp"
#include "agent/host/host_system/host_system_install.hpp"
#include "agent/host/software/software_install.hpp"
#include "agent/host/storage/storage_install.hpp"
#include "agent/network/interfaces/interfaces_install.hpp"
#include "agent/network/mib2/network_install.hpp"
#include "agent/request/agent_request_handler.hpp"
#include "agent/security/usm/usm_user_access.hpp"
#include "agent/security/usm/usm_user_table.hpp"
#include "agent/security/vacm/vacm_install.hpp"
#include "mib/builtin_texts.hpp"
#include "mib/registry.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::app {

namespace {

// Extensions tried, in this order, when a configured MIB name has none. For example, IF-MIB is
// tried as IF-MIB.mib, IF-MIB.MIB, IF-MIB.my and then IF-MIB.txt before the directory listing is
// scanned.
constexpr std::array<std::string_view, 4> mib_extensions{"mib", "MIB", "my", "txt"};

// Options for the configured MIB files only; each bundled text loads with its own options()
// instead.
constexpr mib::ParseOptions strict_options{.strict = true, .map_types = 1, .depth = 2};

// Path text for error messages, converted lossily so a path whose native form is not valid UTF-8
// still formats.
std::string entry_text(const std::filesystem::path& entry) {
    return snmp::to_utf8_lossy(entry.native());
}

// Uses the error_code overload, so a missing or unreadable path counts as "not a regular file"
// instead of throwing.
bool regular_file(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

// Folds only ASCII A-Z; every other byte, including UTF-8 sequences, must match exactly, and
// different lengths never match. For example, "if-mib.TXT" equals "IF-MIB.txt".
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        };
        return lower(x) == lower(y);
    });
}

// The first regular file in `directory` whose name, with or without its extension, is `name`.
std::optional<std::filesystem::path> find_in_listing(const std::filesystem::path& directory,
                                                     std::string_view name) {
    // A missing or unreadable directory yields no match, and the caller goes on to the next
    // directory.
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error) {
        return std::nullopt;
    }
    for (const auto& entry : entries) {
        // A per-entry error skips that entry rather than ending the scan.
        std::error_code ignored;
        if (!entry.is_regular_file(ignored)) {
            continue;
        }
        const auto& file = entry.path();
        const auto file_name = file.filename().native();
        const auto stem = file.stem().native();
        // A name that the lossy conversion would change is skipped, so only names that are already
        // valid UTF-8 can match.
        if (snmp::to_utf8_lossy(file_name) != file_name) {
            continue;
        }
        // The stem comparison lets "IF-MIB" find "if-mib.txt". The first match in iteration order
        // wins, and that order is whatever the directory iterator yields.
        if (equals_ignoring_ascii_case(file_name, name) || equals_ignoring_ascii_case(stem, name)) {
            return file;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_in_directory(const std::filesystem::path& directory,
                                                       const std::filesystem::path& name) {
    // The exact name is tried first, then the extension guesses, then the case-insensitive listing
    // scan; an earlier step wins even when a later one would find a different file.
    auto candidate = directory / name;
    if (regular_file(candidate)) {
        return candidate;
    }
    // Only a name without a dot gets the guesses: "IF-MIB" does, "IF-MIB.txt" goes straight to the
    // scan.
    if (!name.has_extension()) {
        for (const auto extension : mib_extensions) {
            auto with_extension = candidate;
            with_extension += ".";
            with_extension += extension;
            if (regular_file(with_extension)) {
                return with_extension;
            }
        }
    }
    // Last resort: the case-insensitive scan, with the name in lossy UTF-8 form.
    return find_in_listing(directory, snmp::to_utf8_lossy(name.native()));
}

// Loads mib2 first, then the bundled texts, then adds the search directories, then loads the
// configured files in configured order. The first error from any step aborts the whole compile and
// is returned.
Result<mib::MibRegistry> compile_mibs(const config::AgentConfig& config) {
    mib::MibRegistry mibs;
    QUARVEL_TRY(mibs.load_mib2());
    for (const auto& text : mib::builtin_texts()) {
        // A bundled text whose module is already registered, for example one that mib2 loaded, is
        // skipped instead of being loaded again.
        if (mibs.module_id(text.module)) {
            continue;
        }
        QUARVEL_TRY(mibs.load_bytes(text.label, text.text, text.options()));
    }
    // Each directory is canonicalized and added to the registry's search list once, before any
    // configured file loads; an error from normalizing a directory aborts the compile.
    for (const auto& directory : config.mib_directories) {
        QUARVEL_TRY_ASSIGN(auto canonical, mib::registry::normalize_existing_path(directory));
        auto& search = mibs.search_dirs();
        if (std::ranges::find(search, canonical) == search.end()) {
            search.push_back(std::move(canonical));
        }
    }
    for (const auto& entry : config.mib_files) {
        // The lookup uses the configured directories as written, not their canonical forms.
        QUARVEL_TRY_ASSIGN(auto found, find_mib_file(entry, config.mib_directories));
        QUARVEL_TRY_ASSIGN(const auto canonical, mib::registry::normalize_existing_path(found));
        QUARVEL_TRY(mibs.load_path_inner(canonical, strict_options));
    }
    return mibs;
}

} // namespace

// Checks the entry itself as given, relative to the working directory for a relative path, then
// its file name in each directory in configured order. For example, if "mibs/IF-MIB" is not a
// file, "IF-MIB" is looked up in each directory.
Result<std::filesystem::path> find_mib_file(const std::filesystem::path& entry,
                                            const std::vector<std::filesystem::path>& directories) {
    if (regular_file(entry)) {
        return entry;
    }
    const auto name = entry.filename();
    // A path ending in a separator has an empty file name, and "." or ".." name directories, so no
    // lookup is attempted for them.
    if (name.empty() || name == "." || name == "..") {
        return std::unexpected(
            Error::config(fmt::format("invalid MIB path {}", entry_text(entry))));
    }
    for (const auto& directory : directories) {
        if (auto found = find_in_directory(directory, name)) {
            return std::move(*found);
        }
    }
    return std::unexpected(
        Error::config(fmt::format("configured MIB was not found: {}", entry_text(entry))));
}

namespace {

// Serves usmUserTable from the user store when the switch is on; the store refreshes the
// registration after every committed change.
Result<void> install_usm_users(bool enabled, const std::shared_ptr<usm::UsmUserStore>& users,
                               ManagedObjectRegistry& registry) {
    // A null provider with success means nothing is served: nothing is registered, and the store
    // never receives a registration handle.
    QUARVEL_TRY_ASSIGN(auto provider,
                       usm::UsmUserTableProvider::create(registry.mib(), enabled, users));
    if (provider == nullptr) {
        return {};
    }
    // The handle only exists after register_dyn, so set_registration has to follow it.
    QUARVEL_TRY_ASSIGN(auto handle, registry.register_dyn(std::move(provider)));
    users->set_registration(std::move(handle));
    return {};
}

// Serves NET-SNMP-EXTEND-MIB from the configured and managed extension rows when extensions are
// enabled; the store refreshes the registration after every change of rows or line counts.
Result<std::optional<extend::ExtendTableProvider::Created>>
install_extend(const config::AgentConfig& config,
               const std::shared_ptr<config::AgentConfigFile>& file,
               ManagedObjectRegistry& registry) {
    // The extension limits are taken from the configuration field by field.
    const extend::ExtendSettings settings{
        .enabled = config.extend_enabled,
        .command_timeout = config.extend_command_timeout,
        .max_output_bytes = config.extend_max_output_bytes,
        .max_concurrent_commands = config.extend_max_concurrent_commands,
        .max_entries = config.extend_max_entries,
    };
    QUARVEL_TRY_ASSIGN(auto created, extend::ExtendTableProvider::create(
                                         registry.mib(), settings, config.extend_entries,
                                         config.managed_extend_entries, file));
    // An empty result means extensions are off: nothing is registered, and the builder gets a null
    // store and no trigger job.
    if (!created) {
        return std::nullopt;
    }
    QUARVEL_TRY_ASSIGN(auto handle, registry.register_dyn(created->provider));
    created->store->set_registration(std::move(handle));
    return created;
}

// The providers' own installs that come after the system group, in registration order.
constexpr ProviderInstall refreshed_group_installs[] = {
    interfaces::install, mib2::install, storage::install, host_system::install, software::install,
};

} // namespace

// The install order is fixed: users, access control, extensions, the system group and then the
// table's installs. Any failure returns at once, but boots already advanced in the file stay
// advanced.
Result<AgentBuilder> AgentBuilder::create(config::AgentConfig config) {
    QUARVEL_TRY_ASSIGN(auto mibs, compile_mibs(config));
    // One handle, so every rewrite of the file shares its lock.
    std::shared_ptr<config::AgentConfigFile> file;
    // Without a configuration path the file stays null, the engine boots stay as configured, and
    // the user store and extensions receive a null file.
    if (config.config_path) {
        file = config::AgentConfigFile::create(*config.config_path);
        // Copies of the file, secrets included, that a killed rewrite left behind.
        for (const auto& removed : config::remove_stale_temporaries(file->path())) {
            log::warn(log::target_agent, "removed leftover temporary file {}",
                      snmp::to_utf8_lossy(removed.native()));
        }
        // The advanced value overwrites config.engine_boots before the engine runtime is created,
        // so the runtime and the kept configuration agree.
        QUARVEL_TRY_ASSIGN(config.engine_boots, file->advance_engine_boots(config.engine_boots));
    }
    ManagedObjectRegistry registry(
        std::move(mibs), RegistryLimits{
                             .max_providers = config.max_providers,
                             .max_objects_per_provider = config.max_objects_per_provider,
                             .max_instances_per_provider = config.max_instances_per_provider,
                             .max_managed_instances = config.max_managed_instances,
                             .max_traversal_candidates = config.max_traversal_candidates,
                         });
    QUARVEL_TRY_ASSIGN(auto engine, snmp::AuthoritativeEngineRuntime::create(config.engine_id,
                                                                             config.engine_boots));
    // The last argument is the negation of vacm_enabled.
    QUARVEL_TRY_ASSIGN(auto users, usm::UsmUserStore::create(
                                       config.engine_id, config.usm_users, config.user_access,
                                       config.persisted_usm_users, file, !config.vacm_enabled));
    // One steady-clock instant is taken as the start and is also the one the system group is built
    // with.
    auto& clock = RefreshClock::steady();
    // The assembly holds references to config and registry, so both must stay in place until the
    // installs are done.
    ProviderAssembly assembly{.config = config,
                              .registry = registry,
                              .file = file,
                              .clock = clock,
                              .start = clock.now(),
                              .jobs = {},
                              .initial_load_device = {}};
    QUARVEL_TRY(install_usm_users(config.usm_users_enabled, users, registry));
    QUARVEL_TRY(vacm::install(assembly));
    QUARVEL_TRY_ASSIGN(auto extensions, install_extend(config, file, registry));
    auto system =
        std::make_shared<const SystemGroup>(SystemGroup::with_clock(config.system, assembly.start));
    // The system group is registered directly, between the extension provider and the periodic
    // groups.
    QUARVEL_TRY(registry.register_dyn(std::move(system)));
    // Each install may append periodic jobs to assembly.jobs.
    for (const auto install : refreshed_group_installs) {
        QUARVEL_TRY(install(assembly));
    }
    // The assembly is not used after this; the config and registry it refers to are moved into the
    // builder next.
    auto jobs = std::move(assembly.jobs);
    AgentBuilder builder{
        .config = std::move(config),
        .registry = std::move(registry),
        .usm_users = std::move(users),
        .engine = std::move(engine),
        .extend_store = extensions ? std::move(extensions->store) : nullptr,
        .extend_trigger_job = std::nullopt,
        .jobs = std::move(jobs),
    };
    // Emplaced after construction because the initializer sets the job to nullopt; it is only set
    // when extensions were created.
    if (extensions) {
        builder.extend_trigger_job.emplace(std::move(extensions->job));
    }
    return builder;
}

// Rvalue-qualified, so binding consumes the builder. The first refresh of every job runs to
// completion before the handler exists, and its result is discarded, so a failed first refresh
// does not stop binding.
Result<std::unique_ptr<server::AsyncAgent>> AgentBuilder::bind(runtime::Runtime& runtime) && {
    (void)runtime.block_on(initialize_jobs(jobs));
    const auto executor = runtime.executor();
    // One shared configuration is given to both the handler and the agent.
    auto shared = std::make_shared<const config::AgentConfig>(std::move(config));
    std::vector<std::shared_ptr<const ReadPreparer>> preparers;
    if (extend_store) {
        preparers.push_back(std::make_shared<const extend::ExtendReadPreparer>(extend_store));
    }
    // Built while usm_users is still intact, because the next call moves it into the handler.
    auto user_access = std::make_shared<const usm::UserAccessPolicy>(usm_users);
    // The engine pointer is copied into the handler and only afterwards moved into the agent.
    QUARVEL_TRY_ASSIGN(auto handler,
                       request::AgentRequestHandler::create(
                           shared, engine, std::move(usm_users), std::move(user_access),
                           std::move(registry), std::move(preparers)));
    QUARVEL_TRY_ASSIGN(
        auto agent, server::AsyncAgent::bind(
                        shared, std::move(engine),
                        std::make_shared<const request::AgentRequestHandler>(std::move(handler))));
    // The periodic jobs are spawned first, then the extension trigger job when there is one.
    std::vector<runtime::TaskHandle<void>> tasks;
    for (auto& job : jobs) {
        tasks.push_back(spawn_refresh_job(executor, std::move(job)));
    }
    if (extend_trigger_job) {
        tasks.push_back(std::move(*extend_trigger_job).spawn(executor));
    }
    // The logged count covers the periodic jobs plus the trigger job.
    const auto background_tasks = tasks.size();
    agent->keep_refresh_tasks(std::move(tasks));
    diagnostics::log_startup_diagnostics(
        agent->local_addr(),
        diagnostics::AgentLimits{.max_packet_size = shared->max_packet_size,
                                 .max_concurrent_requests = shared->max_concurrent_requests,
                                 .background_tasks = background_tasks});
    return agent;
}

} // namespace quarvel::agent::app
