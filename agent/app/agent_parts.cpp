#include "agent/app/agent_parts.hpp"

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
#include "agent/extend/extend_install.hpp"
#include "agent/framework/provider_install.hpp"
#include "agent/host/host_system/host_system_install.hpp"
#include "agent/host/software/software_install.hpp"
#include "agent/host/storage/storage_install.hpp"
#include "agent/network/interfaces/interfaces_install.hpp"
#include "agent/network/mib2/network_install.hpp"
#include "agent/request/agent_request_handler.hpp"
#include "agent/security/usm/usm_install.hpp"
#include "agent/security/vacm/vacm_install.hpp"
#include "agent/system/system_group.hpp"
#include "mib/builtin_texts.hpp"
#include "mib/registry.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::app {

namespace {

constexpr std::array<std::string_view, 4> mib_extensions{"mib", "MIB", "my", "txt"};

constexpr mib::ParseOptions strict_options{.strict = true, .map_types = 1, .depth = 2};

std::string entry_text(const std::filesystem::path& entry) {
    return snmp::to_utf8_lossy(entry.native());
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
        if (snmp::to_utf8_lossy(file_name) != file_name) {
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
    return find_in_listing(directory, snmp::to_utf8_lossy(name.native()));
}

Result<mib::MibRegistry> compile_mibs(const config::AgentConfig& config) {
    mib::MibRegistry mibs;
    QUARVEL_TRY(mibs.load_mib2());
    for (const auto& text : mib::builtin_texts()) {
        if (mibs.module_id(text.module)) {
            continue;
        }
        QUARVEL_TRY(mibs.load_bytes(text.label, text.text, text.options()));
    }
    for (const auto& directory : config.mib_directories) {
        QUARVEL_TRY_ASSIGN(auto canonical, mib::registry::normalize_existing_path(directory));
        auto& search = mibs.search_dirs();
        if (std::ranges::find(search, canonical) == search.end()) {
            search.push_back(std::move(canonical));
        }
    }
    for (const auto& entry : config.mib_files) {
        QUARVEL_TRY_ASSIGN(auto found, find_mib_file(entry, config.mib_directories));
        QUARVEL_TRY_ASSIGN(const auto canonical, mib::registry::normalize_existing_path(found));
        QUARVEL_TRY(mibs.load_path(canonical, strict_options));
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

// Each provider folder's install, in registration order.
constexpr ProviderInstall provider_installs[] = {
    usm::install,  vacm::install,    extend::install,      system::install,   interfaces::install,
    mib2::install, storage::install, host_system::install, software::install,
};

} // namespace

Result<AgentParts> AgentParts::create(config::AgentConfig config) {
    QUARVEL_TRY_ASSIGN(auto mibs, compile_mibs(config));
    // One handle, so every rewrite of the file shares its lock.
    std::shared_ptr<config::AgentConfigFile> file;
    if (config.config_path) {
        file = config::AgentConfigFile::create(*config.config_path);
        // Copies of the file, secrets included, that a killed rewrite left behind.
        for (const auto& removed : config::remove_stale_temporaries(file->path())) {
            log::warn(log::target_agent, "removed leftover temporary file {}",
                      snmp::to_utf8_lossy(removed.native()));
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
    QUARVEL_TRY_ASSIGN(auto engine, snmp::AuthoritativeEngineRuntime::create(config.engine_id,
                                                                             config.engine_boots));
    auto& clock = RefreshClock::steady();
    ProviderAssembly assembly{.config = config,
                              .registry = registry,
                              .file = std::move(file),
                              .clock = clock,
                              .start = clock.now(),
                              .jobs = {},
                              .users = {},
                              .user_access = {},
                              .read_preparers = {},
                              .background = {},
                              .cells = {}};
    for (const auto install : provider_installs) {
        QUARVEL_TRY(install(assembly));
    }
    return AgentParts{
        .config = std::move(config),
        .registry = std::move(registry),
        .engine = std::move(engine),
        .users = std::move(assembly.users),
        .user_access = std::move(assembly.user_access),
        .read_preparers = std::move(assembly.read_preparers),
        .background = std::move(assembly.background),
        .jobs = std::move(assembly.jobs),
    };
}

Result<std::unique_ptr<server::AsyncAgent>> AgentParts::bind(runtime::Runtime& runtime) && {
    (void)runtime.block_on(initialize_jobs(jobs));
    const auto executor = runtime.executor();
    auto shared = std::make_shared<const config::AgentConfig>(std::move(config));
    QUARVEL_TRY_ASSIGN(auto handler, request::AgentRequestHandler::create(
                                         shared, engine, std::move(users), std::move(user_access),
                                         std::move(registry), std::move(read_preparers)));
    QUARVEL_TRY_ASSIGN(
        auto agent, server::AsyncAgent::bind(
                        shared, std::move(engine),
                        std::make_shared<const request::AgentRequestHandler>(std::move(handler))));
    std::vector<runtime::TaskHandle<void>> tasks;
    for (auto& job : jobs) {
        tasks.push_back(spawn_refresh_job(executor, std::move(job)));
    }
    for (auto& start : background) {
        tasks.push_back(start(executor));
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
