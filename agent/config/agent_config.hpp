#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/config/extend_config.hpp"
#include "agent/config/logging_config.hpp"
#include "agent/config/system_group_config.hpp"
#include "agent/config/trap_sink_config.hpp"
#include "agent/config/usm_user_config.hpp"
#include "agent/config/vacm_config.hpp"
#include "agent/core/error.hpp"
#include "agent/core/socket_address.hpp"
#include "snmp/pdu.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent::config {

// The validated configuration of the agent, built once from the XML file and then shared
// read-only.
struct AgentConfig {
    using Millis = std::chrono::milliseconds;

    SocketAddress listen_address;
    snmp::SnmpVersion version = snmp::SnmpVersion::V3;
    std::size_t max_packet_size = 32768;
    std::size_t max_concurrent_requests = 64;
    // Compared in constant time by the request handler.
    std::vector<snmp::SecretBytes> read_communities;
    std::vector<snmp::SecretBytes> write_communities;
    SystemGroupConfig system;

    bool interfaces_enabled = true;
    Millis interfaces_refresh_interval{1000};
    bool network_address_translation_enabled = true;
    bool network_ip_enabled = true;
    bool network_tcp_enabled = true;
    bool network_udp_enabled = true;
    Millis network_refresh_interval{5000};
    Millis network_collection_timeout{10000};
    bool usm_users_enabled = true;
    bool vacm_enabled = true;
    bool storage_enabled = true;
    Millis storage_refresh_interval{5000};
    bool processor_enabled = true;
    Millis processor_refresh_interval{5000};
    bool host_system_enabled = true;
    Millis host_system_refresh_interval{5000};
    bool running_software_enabled = true;
    Millis running_software_refresh_interval{5000};
    bool running_software_include_parameters = false;
    bool installed_software_enabled = true;
    Millis installed_software_refresh_interval{900000};
    Millis installed_software_scan_timeout{60000};
    bool extend_enabled = true;
    Millis extend_command_timeout{10000};
    std::size_t extend_max_output_bytes = 65536;
    std::size_t extend_max_concurrent_commands = 4;
    std::size_t extend_max_entries = 128;
    std::vector<ExtendEntryConfig> extend_entries;
    std::vector<PersistedExtendEntry> managed_extend_entries;

    LoggingConfig logging;
    Millis inform_timeout{1000};
    std::uint32_t inform_retries = 3;
    // No key sets it; the notifier copies it.
    std::size_t notification_limit = 16;
    std::vector<TrapSinkConfig> trap_sinks;

    // 5 to 32 octets; 17 when generated from sysName.
    snmp::Bytes engine_id;
    // The stored boot count before this start.
    std::uint32_t engine_boots = 1;

    std::vector<std::filesystem::path> mib_directories;
    std::vector<std::filesystem::path> mib_files;

    std::size_t max_providers = 256;
    std::size_t max_objects_per_provider = 4096;
    std::size_t max_instances_per_provider = 250000;
    std::size_t max_managed_instances = 1000000;
    std::size_t max_traversal_candidates = 1000000;

    // View families (configured, then managed), security-to-group rows, and access rows (from
    // groups, then managed).
    std::vector<VacmViewConfig> vacm_views;
    std::vector<VacmSecurityToGroupConfig> vacm_security_to_group;
    std::vector<VacmAccessConfig> vacm_access;
    // Users that name a group, by name.
    std::map<std::string, UserAccess, std::less<>> user_access;
    std::vector<snmp::AgentUsmUser> usm_users;
    std::vector<PersistedUsmUser> persisted_usm_users;

    // The file the configuration came from (canonical when possible); empty for a text.
    std::optional<std::filesystem::path> config_path;

    // Finds (see resolve_config_path), reads and loads the file; sets config_path. Writes nothing.
    static Result<AgentConfig> from_file(const std::filesystem::path& path);
    // Loads the XML text; relative paths in it are resolved against the base directory.
    static Result<AgentConfig> from_xml_with_base(std::string_view text,
                                                  const std::filesystem::path& base_directory);
};

// The path as given when it names a regular file; else, for a relative path, the same path under
// the directory `config` of the working directory when that is a regular file; else the
// configuration error "configuration file was not found: {path}".
Result<std::filesystem::path> resolve_config_path(const std::filesystem::path& path);

} // namespace quarvel::agent::config
