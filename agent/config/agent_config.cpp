/*
 * Builds an AgentConfig from an XML file or text. from_file finds the file, reads it, wipes the
 * text after parsing, and records the canonical path. from_xml_with_base checks the root element
 * and the <properties> child, checks managed placement, then runs a fixed list of readers that
 * fill the config in turn; the first error ends the load and the partly filled config is dropped.
 * Some readers depend on fields set by earlier ones, so the order of the list matters.
 */
#include "agent/config/agent_config.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "agent/config/access_control.hpp"
#include "agent/config/file_text.hpp"
#include "agent/config/managed_placement.hpp"
#include "agent/config/properties.hpp"
#include "agent/config/readers.hpp"
#include "snmp/secret.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::config {
namespace {

// Returns the first child with this name, or null when there is none; any later children of the
// same name are ignored.
const XmlElement* first_child(const XmlElement& root, std::string_view name) {
    for (const auto& child : root.children()) {
        if (child.name() == name) {
            return &child;
        }
    }
    return nullptr;
}

Result<void> read_extend_rows(const XmlElement& root, AgentConfig& config) {
    // Plain <extend> rows keep only their entry, while <managedExtend> rows keep the whole parsed
    // row; the flag passed to parse_extend_entry tells the two apart.
    auto extend = for_each_child(root, "extend", [&](const XmlElement& child) -> Result<void> {
        QUARVEL_TRY_ASSIGN(auto row, parse_extend_entry(child, true));
        config.extend_entries.push_back(std::move(row.entry));
        return {};
    });
    if (!extend) {
        return extend;
    }
    auto managed =
        for_each_child(root, "managedExtend", [&](const XmlElement& child) -> Result<void> {
            QUARVEL_TRY_ASSIGN(auto row, parse_extend_entry(child, false));
            config.managed_extend_entries.push_back(std::move(row));
            return {};
        });
    if (!managed) {
        return managed;
    }
    // Both lists are validated together against extend_max_entries, after both have been read.
    return validate_extend_entries(config.extend_entries, config.managed_extend_entries,
                                   config.extend_max_entries);
}

Result<void> read_mib_paths(const XmlElement& root, const std::filesystem::path& base,
                            AgentConfig& config) {
    // Both element families use a required path attribute, resolved against the configuration's
    // directory.
    const std::pair<std::string_view, std::vector<std::filesystem::path>*> families[] = {
        {"mibDirectory", &config.mib_directories}, {"mib", &config.mib_files}};
    for (const auto& [name, list] : families) {
        auto read = for_each_child(root, name, [&](const XmlElement& child) -> Result<void> {
            QUARVEL_TRY_ASSIGN(auto path, required_attribute(child, "path"));
            list->push_back(resolve_child_path(base, path));
            return {};
        });
        if (!read) {
            return read;
        }
    }
    return {};
}

Result<void> read_trap_sinks(const XmlElement& root, AgentConfig& config) {
    QUARVEL_TRY_ASSIGN(config.trap_sinks, parse_trap_sinks(root));
    return {};
}

// Keys localized for a trap (not an inform) must be the local engine's: a trap is sent with the
// sender as the authoritative engine.
Result<void> check_trap_engine_ids(const AgentConfig& config) {
    for (const auto& sink : config.trap_sinks) {
        const auto* usm = std::get_if<SnmpV3TrapSinkConfig>(&sink);
        if (usm == nullptr || usm->is_inform || !usm->credentials.localized_keys) {
            continue;
        }
        const auto& bound = usm->credentials.localized_keys->engine_id;
        if (!std::ranges::equal(bound, config.engine_id)) {
            return std::unexpected(Error::config(
                "localized keys for an SNMPv3 trap must use the local agent engineID"));
        }
    }
    return {};
}

Result<void> read_engine(const XmlElement& properties, AgentConfig& config) {
    // An engineID property is parsed; without one, the ID is derived from sysName, which
    // read_system_and_services has already set in an earlier step.
    if (auto text = property(properties, "engineID")) {
        QUARVEL_TRY_ASSIGN(config.engine_id, parse_engine_id(*text));
    } else {
        config.engine_id = generated_engine_id(config.system.sysName);
    }
    // engineBoots defaults to 1 when the property is absent.
    QUARVEL_TRY_ASSIGN(config.engine_boots,
                       parse_property_or<std::uint32_t>(properties, "engineBoots", 1));
    return {};
}

} // namespace

// The error_code overload does not throw; any error counts as not found. For example, "agent.xml"
// missing from the working directory is tried as "config/agent.xml", while an absolute path is
// never retried.
Result<std::filesystem::path> resolve_config_path(const std::filesystem::path& path) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(path, ignored)) {
        return path;
    }
    if (path.is_relative()) {
        auto under_config = std::filesystem::path("config") / path;
        if (std::filesystem::is_regular_file(under_config, ignored)) {
            return under_config;
        }
    }
    return std::unexpected(
        Error::config(fmt::format("configuration file was not found: {}", path.string())));
}

Result<AgentConfig> AgentConfig::from_file(const std::filesystem::path& path) {
    QUARVEL_TRY_ASSIGN(auto resolved, resolve_config_path(path));
    QUARVEL_TRY_ASSIGN(auto text, read_utf8_file(resolved));
    // The parse result is held while the text is wiped, so the text is wiped whether parsing
    // worked or failed.
    auto config = from_xml_with_base(text, resolved.parent_path());
    // The text may hold passwords.
    snmp::secure_wipe(text.data(), text.capacity());
    if (!config) {
        return config;
    }
    std::error_code error;
    auto canonical = std::filesystem::canonical(resolved, error);
    // If canonical fails, the path as resolved is stored.
    config->config_path = error ? resolved : canonical;
    return config;
}

Result<AgentConfig> AgentConfig::from_xml_with_base(std::string_view text,
                                                    const std::filesystem::path& base_directory) {
    QUARVEL_TRY_ASSIGN(const auto document, parse_xml_document(text));
    const auto& root = document.root;
    if (root.name() != "SnmpAgent") {
        return std::unexpected(Error::config("root element must be <SnmpAgent>"));
    }
    const XmlElement* properties = first_child(root, "properties");
    if (properties == nullptr) {
        return std::unexpected(Error::config("missing <properties> element"));
    }
    // Placement is checked on the raw text together with the parsed document, before any field is
    // set.
    QUARVEL_TRY(check_managed_placement(text, document));
    AgentConfig config;
    // The order is required: read_engine needs the system group read earlier, and
    // check_trap_engine_ids needs both the trap sinks and the engine ID.
    const std::function<Result<void>()> steps[] = {
        [&] { return read_listener(*properties, config); },
        [&] { return read_system_and_services(*properties, config); },
        [&] { return read_extend_rows(root, config); },
        [&] {
            auto logging = parse_logging_config(*properties, base_directory);
            if (!logging) {
                // Both returns name Result<void> explicitly, so the lambda's deduced return type
                // matches the std::function type.
                return Result<void>(std::unexpected(logging.error()));
            }
            config.logging = std::move(*logging);
            return Result<void>();
        },
        [&] { return read_inform_settings(root, *properties, config); },
        [&] { return read_trap_sinks(root, config); },
        [&] { return read_engine(*properties, config); },
        [&] { return check_trap_engine_ids(config); },
        [&] { return read_mib_paths(root, base_directory, config); },
        [&] { return read_registry_limits(*properties, config); },
        [&] { return read_access_control(root, config); },
    };
    // Stops at the first failing step; the config is then discarded rather than returned.
    for (const auto& step : steps) {
        QUARVEL_TRY(step());
    }
    return config;
}

} // namespace quarvel::agent::config
