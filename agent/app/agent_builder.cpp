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
#include "agent/framework/system_group.hpp"
#include "agent/platform/utf8.hpp"
#include "agent/request/agent_request_handler.hpp"
#include "agent/security/usm/usm_user_access.hpp"
#include "agent/security/usm/usm_user_table.hpp"
#include "agent/security/vacm/vacm_table_provider.hpp"
#include "mib/builtin_texts.hpp"
#include "mib/registry.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::app {

namespace {

constexpr std::array<std::string_view, 4> mib_extensions{"mib", "MIB", "my", "txt"};

constexpr mib::ParseOptions strict_options{.strict = true, .map_types = 1, .depth = 2};

Error mib_error(const mib::MibError& error) {
    return Error::mib(error);
}

std::string entry_text(const std::filesystem::path& entry) {
    return platform::to_utf8_lossy(entry.native());
}

bool regular_file(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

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
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error) {
        return std::nullopt;
    }
    for (const auto& entry : entries) {
        std::error_code ignored;
        if (!entry.is_regular_file(ignored)) {
            continue;
        }
        const auto& file = entry.path();
        const auto file_name = file.filename().native();
        const auto stem = file.stem().native();
        if (platform::to_utf8_lossy(file_name) != file_name) {
            continue;
        }
        if (equals_ignoring_ascii_case(file_name, name) || equals_ignoring_ascii_case(stem, name)) {
            return file;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_in_directory(const std::filesystem::path& directory,
                                                       const std::filesystem::path& name) {
    auto candidate = directory / name;
    if (regular_file(candidate)) {
        return candidate;
    }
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
    return find_in_listing(directory, platform::to_utf8_lossy(name.native()));
}

Result<mib::MibRegistry> compile_mibs(const config::AgentConfig& config) {
    mib::MibRegistry mibs;
    if (auto loaded = mibs.load_mib2(); !loaded) {
        return std::unexpected(mib_error(loaded.error()));
    }
    for (const auto& text : mib::builtin_texts()) {
        if (mibs.module_id(text.module)) {
            continue;
        }
        if (auto loaded = mibs.load_bytes(text.label, text.text, text.options()); !loaded) {
            return std::unexpected(mib_error(loaded.error()));
        }
    }
    for (const auto& directory : config.mib_directories) {
        auto canonical = mib::registry::normalize_existing_path(directory);
        if (!canonical) {
            return std::unexpected(mib_error(canonical.error()));
        }
        auto& search = mibs.search_dirs();
        if (std::ranges::find(search, *canonical) == search.end()) {
            search.push_back(std::move(*canonical));
        }
    }
    for (const auto& entry : config.mib_files) {
        QUARVEL_TRY_ASSIGN(auto found, find_mib_file(entry, config.mib_directories));
        auto canonical = mib::registry::normalize_existing_path(found);
        if (!canonical) {
            return std::unexpected(mib_error(canonical.error()));
        }
        if (auto loaded = mibs.load_path_inner(*canonical, strict_options); !loaded) {
            return std::unexpected(mib_error(loaded.error()));
        }
    }
    return mibs;
}

} // namespace

Result<std::filesystem::path> find_mib_file(const std::filesystem::path& entry,
                                            const std::vector<std::filesystem::path>& directories) {
    if (regular_file(entry)) {
        return entry;
    }
    const auto name = entry.filename();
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
    auto provider = usm::UsmUserTableProvider::create(registry.mib(), enabled, users);
    if (!provider) {
        return std::unexpected(Error::managed_object(std::move(provider.error())));
    }
    if (*provider == nullptr) {
        return {};
    }
    auto handle = registry.register_dyn(std::move(*provider));
    if (!handle) {
        return std::unexpected(Error::managed_object(std::move(handle.error())));
    }
    users->set_registration(std::move(*handle));
    return {};
}

// Creates the VACM provider over the configured rows when VACM is enabled, registers it, rewrites
// the managed VACM block when its text changed and makes the store's policy the registry's
// mandatory access policy.
Result<void> install_vacm(const config::AgentConfig& config,
                          const std::shared_ptr<config::AgentConfigFile>& file,
                          ManagedObjectRegistry& registry) {
    const auto failed = [](ManagedObjectError error) {
        return std::unexpected(Error::managed_object(std::move(error)));
    };
    auto created = vacm::VacmTableProvider::create(registry.mib(), config.vacm_enabled,
                                                   config.vacm_security_to_group,
                                                   config.vacm_access, config.vacm_views, file);
    if (!created) {
        return failed(std::move(created.error()));
    }
    if (!*created) {
        return {};
    }
    auto& [provider, policy] = **created;
    auto handle = registry.register_dyn(provider);
    if (!handle) {
        return failed(std::move(handle.error()));
    }
    provider->set_registration(std::move(*handle));
    if (auto persisted = provider->persist_configured_state(); !persisted) {
        return failed(std::move(persisted.error()));
    }
    if (auto installed = registry.set_mandatory_access_policy(std::move(policy)); !installed) {
        return failed(std::move(installed.error()));
    }
    return {};
}

// Serves NET-SNMP-EXTEND-MIB from the configured and managed extension rows when extensions are
// enabled; the store refreshes the registration after every change of rows or line counts.
Result<std::optional<extend::ExtendTableProvider::Created>>
install_extend(const config::AgentConfig& config,
               const std::shared_ptr<config::AgentConfigFile>& file,
               ManagedObjectRegistry& registry) {
    const auto failed = [](ManagedObjectError error) {
        return std::unexpected(Error::managed_object(std::move(error)));
    };
    const extend::ExtendSettings settings{
        .enabled = config.extend_enabled,
        .command_timeout = config.extend_command_timeout,
        .max_output_bytes = config.extend_max_output_bytes,
        .max_concurrent_commands = config.extend_max_concurrent_commands,
        .max_entries = config.extend_max_entries,
    };
    auto created = extend::ExtendTableProvider::create(
        registry.mib(), settings, config.extend_entries, config.managed_extend_entries, file);
    if (!created) {
        return failed(std::move(created.error()));
    }
    if (!*created) {
        return std::nullopt;
    }
    auto handle = registry.register_dyn((*created)->provider);
    if (!handle) {
        return failed(std::move(handle.error()));
    }
    (*created)->store->set_registration(std::move(*handle));
    return std::move(*created);
}

// Registers the group of a refresh job just created; the group refreshes its registration after
// every publication that changes its instances.
template <typename Job>
Result<std::optional<Job>> register_group(ManagedResult<Job> job, ManagedObjectRegistry& registry) {
    if (!job) {
        return std::unexpected(Error::managed_object(std::move(job.error())));
    }
    auto handle = registry.register_dyn(job->group());
    if (!handle) {
        return std::unexpected(Error::managed_object(std::move(handle.error())));
    }
    job->group()->set_registration(std::move(*handle));
    return std::move(*job);
}

// Serves the interfaces group from the live host when the switch is on: the first collection
// happens here, the refresh job starts at binding.
Result<std::optional<interfaces::InterfacesRefreshJob>>
install_interfaces(const config::AgentConfig& config, SystemGroup::Clock::time_point start,
                   ManagedObjectRegistry& registry) {
    if (!config.interfaces_enabled) {
        return std::nullopt;
    }
    auto job = interfaces::InterfacesRefreshJob::create(
        registry.mib(), start,
        std::make_unique<interfaces::HostInterfaceCollector>("/sys", "/proc"),
        RefreshClock::steady(), config.interfaces_refresh_interval);
    return register_group(std::move(job), registry);
}

// Serves the address-translation, ip, tcp and udp groups when any of their switches is on: the
// group starts with the enabled sections built from empty samples, the refresh job starts at
// binding.
Result<std::optional<mib2::NetworkRefreshJob>> install_network(const config::AgentConfig& config,
                                                               SystemGroup::Clock::time_point start,
                                                               ManagedObjectRegistry& registry) {
    const mib2::NetworkSwitches switches{.address_translation =
                                             config.network_address_translation_enabled,
                                         .ip = config.network_ip_enabled,
                                         .tcp = config.network_tcp_enabled,
                                         .udp = config.network_udp_enabled};
    if (!switches.any()) {
        return std::nullopt;
    }
    auto job = mib2::NetworkRefreshJob::create(
        registry.mib(),
        {.refresh_interval = config.network_refresh_interval,
         .collection_timeout = config.network_collection_timeout,
         .switches = switches},
        start, std::make_shared<const mib2::NetworkCollectors>("/proc", "/sys"),
        RefreshClock::steady());
    return register_group(std::move(job), registry);
}

// Registers the storage group when its storage or processor switch is on; the job that refreshes
// it at the shorter interval of the two switched on.
Result<std::optional<storage::StorageRefreshJob>> install_storage(const config::AgentConfig& config,
                                                                  ManagedObjectRegistry& registry) {
    const storage::StorageSwitches switches{.storage = config.storage_enabled,
                                            .processor = config.processor_enabled};
    if (!switches.storage && !switches.processor) {
        return std::nullopt;
    }
    auto interval =
        switches.storage ? config.storage_refresh_interval : config.processor_refresh_interval;
    if (switches.storage && switches.processor) {
        interval = std::min(config.storage_refresh_interval, config.processor_refresh_interval);
    }
    auto job = storage::StorageRefreshJob::create(registry, switches, interval);
    if (!job) {
        return std::unexpected(Error::managed_object(std::move(job.error())));
    }
    return std::move(*job);
}

// Registers the hrSystem group when its switch is on; the job that refreshes it. The storage
// group, when there is one, names the initial-load device.
Result<std::optional<host_system::HostSystemRefreshJob>>
install_host_system(const config::AgentConfig& config, ManagedObjectRegistry& registry,
                    const std::optional<storage::StorageRefreshJob>& storage) {
    if (!config.host_system_enabled) {
        return std::nullopt;
    }
    host_system::InitialLoadDevice initial_load_device;
    if (storage) {
        initial_load_device = [group = storage->group()] {
            return group->initial_load_device();
        };
    }
    auto job = host_system::HostSystemRefreshJob::create(registry, std::move(initial_load_device),
                                                         config.host_system_refresh_interval);
    if (!job) {
        return std::unexpected(Error::managed_object(std::move(job.error())));
    }
    return std::move(*job);
}

// Registers the running-software group when its switch is on; the job that refreshes it.
Result<std::optional<software::RunningSoftwareRefreshJob>>
install_running_software(const config::AgentConfig& config, ManagedObjectRegistry& registry) {
    if (!config.running_software_enabled) {
        return std::nullopt;
    }
    auto job = software::RunningSoftwareRefreshJob::create(
        registry, {.interval = config.running_software_refresh_interval,
                   .include_parameters = config.running_software_include_parameters});
    if (!job) {
        return std::unexpected(Error::managed_object(std::move(job.error())));
    }
    return std::move(*job);
}

// Registers the installed-software group when its switch is on; the job that scans for it, its
// time stamps counting from `start`.
Result<std::optional<software::InstalledSoftwareRefreshJob>>
install_installed_software(const config::AgentConfig& config, SystemGroup::Clock::time_point start,
                           ManagedObjectRegistry& registry) {
    if (!config.installed_software_enabled) {
        return std::nullopt;
    }
    auto job = software::InstalledSoftwareRefreshJob::create(
        registry, start,
        {.interval = config.installed_software_refresh_interval,
         .scan_timeout = config.installed_software_scan_timeout});
    if (!job) {
        return std::unexpected(Error::managed_object(std::move(job.error())));
    }
    return std::move(*job);
}

} // namespace

Result<AgentBuilder> AgentBuilder::create(config::AgentConfig config) {
    QUARVEL_TRY_ASSIGN(auto mibs, compile_mibs(config));
    // One handle, so every rewrite of the file shares its lock.
    std::shared_ptr<config::AgentConfigFile> file;
    if (config.config_path) {
        file = config::AgentConfigFile::create(*config.config_path);
        // Copies of the file, secrets included, that a killed rewrite left behind.
        for (const auto& removed : config::remove_stale_temporaries(file->path())) {
            log::warn(log::target_agent, "removed leftover temporary file {}",
                      platform::to_utf8_lossy(removed.native()));
        }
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
    auto engine = snmp::AuthoritativeEngineRuntime::create(config.engine_id, config.engine_boots);
    if (!engine) {
        return std::unexpected(Error::snmp(std::move(engine.error())));
    }
    auto users = usm::UsmUserStore::create(config.engine_id, config.usm_users, config.user_access,
                                           config.persisted_usm_users, file, !config.vacm_enabled);
    if (!users) {
        return std::unexpected(Error::managed_object(std::move(users.error())));
    }
    QUARVEL_TRY(install_usm_users(config.usm_users_enabled, *users, registry));
    QUARVEL_TRY(install_vacm(config, file, registry));
    QUARVEL_TRY_ASSIGN(auto extensions, install_extend(config, file, registry));
    const auto start = SystemGroup::Clock::now();
    auto system =
        std::make_shared<const SystemGroup>(SystemGroup::with_clock(config.system, start));
    if (auto registered = registry.register_dyn(std::move(system)); !registered) {
        return std::unexpected(Error::managed_object(std::move(registered.error())));
    }
    AgentRefreshJobs jobs;
    QUARVEL_TRY_ASSIGN(jobs.interfaces, install_interfaces(config, start, registry));
    QUARVEL_TRY_ASSIGN(jobs.network, install_network(config, start, registry));
    QUARVEL_TRY_ASSIGN(jobs.storage, install_storage(config, registry));
    QUARVEL_TRY_ASSIGN(jobs.host_system, install_host_system(config, registry, jobs.storage));
    QUARVEL_TRY_ASSIGN(jobs.running_software, install_running_software(config, registry));
    QUARVEL_TRY_ASSIGN(jobs.installed_software,
                       install_installed_software(config, start, registry));
    AgentBuilder builder{
        .config = std::move(config),
        .registry = std::move(registry),
        .usm_users = std::move(*users),
        .engine = std::move(*engine),
        .extend_store = extensions ? std::move(extensions->store) : nullptr,
        .extend_trigger_job = std::nullopt,
        .jobs = std::move(jobs),
    };
    if (extensions) {
        builder.extend_trigger_job.emplace(std::move(extensions->job));
    }
    return builder;
}

Result<std::unique_ptr<server::AsyncAgent>> AgentBuilder::bind(runtime::Runtime& runtime) && {
    (void)runtime.block_on(jobs.initialize());
    const auto executor = runtime.executor();
    auto shared = std::make_shared<const config::AgentConfig>(std::move(config));
    std::vector<std::shared_ptr<const ReadPreparer>> preparers;
    if (extend_store) {
        preparers.push_back(std::make_shared<const extend::ExtendReadPreparer>(extend_store));
    }
    auto user_access = std::make_shared<const usm::UserAccessPolicy>(usm_users);
    QUARVEL_TRY_ASSIGN(auto handler,
                       request::AgentRequestHandler::create(
                           shared, engine, std::move(usm_users), std::move(user_access),
                           std::move(registry), std::move(preparers)));
    QUARVEL_TRY_ASSIGN(
        auto agent, server::AsyncAgent::bind(
                        shared, std::move(engine),
                        std::make_shared<const request::AgentRequestHandler>(std::move(handler))));
    auto tasks = std::move(jobs).spawn(executor);
    if (extend_trigger_job) {
        tasks.push_back(std::move(*extend_trigger_job).spawn(executor));
    }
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
