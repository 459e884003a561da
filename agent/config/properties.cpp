/*
 * Reads the scalar settings of the `properties` element into AgentConfig. Most settings come from
 * tables of keys, each pairing an attribute name with a rule variant. read_key visits the rule,
 * calls the matching reader with its default and bounds, and writes the result through the rule's
 * pointer to member. A few settings are read by hand because they need a check the readers lack:
 * the version number, the listen address, the packet-size floor and the inform settings. Reading
 * stops at the first error, and fields stored before it keep their new values.
 */
#include "agent/config/properties.hpp"

#include <variant>

#include <fmt/format.h>

#include "agent/config/readers.hpp"
#include "snmp/text.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::config {
namespace {

using Millis = AgentConfig::Millis;

// Each rule holds the AgentConfig field it fills and its default. The bounds, where given, are
// inclusive.
struct Switch {
    bool AgentConfig::*field;
    bool default_value;
};
// Read through parse_interval_millis, so values outside 100 through 3600000 ms are refused.
struct Interval {
    Millis AgentConfig::*field;
    std::uint64_t default_value;
};
struct BoundedMillis {
    Millis AgentConfig::*field;
    std::uint64_t default_value, minimum, maximum;
};
struct BoundedCount {
    std::size_t AgentConfig::*field;
    std::size_t default_value, minimum, maximum;
};
// Any value above zero is accepted; zero is refused.
struct PositiveLimit {
    std::size_t AgentConfig::*field;
    std::size_t default_value;
};

struct Key {
    std::string_view name;
    std::variant<Switch, Interval, BoundedMillis, BoundedCount, PositiveLimit> rule;
};

// The switches, durations and extension limits, in their order of reading.
const Key service_keys[] = {
    {"interfaces.enabled", Switch{&AgentConfig::interfaces_enabled, true}},
    {"interfaces.refreshIntervalMillis", Interval{&AgentConfig::interfaces_refresh_interval, 1000}},
    {"network.addressTranslationEnabled",
     Switch{&AgentConfig::network_address_translation_enabled, true}},
    {"network.ipEnabled", Switch{&AgentConfig::network_ip_enabled, true}},
    {"network.tcpEnabled", Switch{&AgentConfig::network_tcp_enabled, true}},
    {"network.udpEnabled", Switch{&AgentConfig::network_udp_enabled, true}},
    {"network.refreshIntervalMillis", Interval{&AgentConfig::network_refresh_interval, 5000}},
    {"network.collectionTimeoutMillis",
     BoundedMillis{&AgentConfig::network_collection_timeout, 10000, 1000, 60000}},
    {"usmUsers.enabled", Switch{&AgentConfig::usm_users_enabled, true}},
    {"vacm.enabled", Switch{&AgentConfig::vacm_enabled, true}},
    {"storage.enabled", Switch{&AgentConfig::storage_enabled, true}},
    {"storage.refreshIntervalMillis", Interval{&AgentConfig::storage_refresh_interval, 5000}},
    {"processor.enabled", Switch{&AgentConfig::processor_enabled, true}},
    {"processor.refreshIntervalMillis", Interval{&AgentConfig::processor_refresh_interval, 5000}},
    {"hostSystem.enabled", Switch{&AgentConfig::host_system_enabled, true}},
    {"hostSystem.refreshIntervalMillis",
     Interval{&AgentConfig::host_system_refresh_interval, 5000}},
    {"runningSoftware.enabled", Switch{&AgentConfig::running_software_enabled, true}},
    {"runningSoftware.refreshIntervalMillis",
     Interval{&AgentConfig::running_software_refresh_interval, 5000}},
    {"runningSoftware.includeParameters",
     Switch{&AgentConfig::running_software_include_parameters, false}},
    {"installedSoftware.enabled", Switch{&AgentConfig::installed_software_enabled, true}},
    {"installedSoftware.refreshIntervalMillis",
     Interval{&AgentConfig::installed_software_refresh_interval, 900000}},
    {"installedSoftware.scanTimeoutMillis",
     BoundedMillis{&AgentConfig::installed_software_scan_timeout, 60000, 1000, 300000}},
    {"extend.enabled", Switch{&AgentConfig::extend_enabled, true}},
    {"extend.commandTimeoutMillis",
     BoundedMillis{&AgentConfig::extend_command_timeout, 10000, 100, 300000}},
    {"extend.maxOutputBytes",
     BoundedCount{&AgentConfig::extend_max_output_bytes, 65536, 256, 8388608}},
    {"extend.maxConcurrentCommands",
     BoundedCount{&AgentConfig::extend_max_concurrent_commands, 4, 1, 64}},
    {"extend.maxEntries", BoundedCount{&AgentConfig::extend_max_entries, 128, 1, 4096}},
};

// Only zero is refused here, with no upper bound.
const Key registry_keys[] = {
    {"maxProviders", PositiveLimit{&AgentConfig::max_providers, 256}},
    {"maxObjectsPerProvider", PositiveLimit{&AgentConfig::max_objects_per_provider, 4096}},
    {"maxInstancesPerProvider", PositiveLimit{&AgentConfig::max_instances_per_provider, 250000}},
    {"maxManagedInstances", PositiveLimit{&AgentConfig::max_managed_instances, 1000000}},
    {"maxTraversalCandidates", PositiveLimit{&AgentConfig::max_traversal_candidates, 1000000}},
};

// Stores a read value into its field, or hands the error on.
template <typename Field, typename T>
Result<void> store(Field& field, Result<T> value) {
    // On an error the field is left as it was.
    QUARVEL_TRY_ASSIGN(auto stored, std::move(value));
    // The explicit conversion lets a plain count become a Millis field.
    field = Field(std::move(stored));
    return {};
}

Result<void> read_key(const XmlElement& p, const Key& key, AgentConfig& config) {
    return std::visit(
        [&](const auto& rule) -> Result<void> {
            using Rule = std::decay_t<decltype(rule)>;
            // The field type follows the rule: bool for Switch, Millis for the two duration rules,
            // std::size_t for the counts.
            auto& field = config.*rule.field;
            if constexpr (std::is_same_v<Rule, Switch>) {
                return store(field, parse_yes_no_or(p, key.name, rule.default_value));
            } else if constexpr (std::is_same_v<Rule, Interval>) {
                return store(field, parse_interval_millis(p, key.name, rule.default_value));
            } else if constexpr (std::is_same_v<Rule, BoundedMillis>) {
                return store(field, parse_bounded_millis(p, key.name, rule.default_value,
                                                         rule.minimum, rule.maximum));
            } else if constexpr (std::is_same_v<Rule, BoundedCount>) {
                return store(field, parse_bounded_usize(p, key.name, rule.default_value,
                                                        rule.minimum, rule.maximum));
            } else {
                // The variant has five alternatives and four are tested above, so this branch is
                // PositiveLimit.
                return store(field, parse_positive_limit(p, key.name, rule.default_value));
            }
        },
        key.rule);
}

// Keys are read in table order, and the first failing key ends the loop.
Result<void> read_keys(const XmlElement& p, std::span<const Key> keys, AgentConfig& config) {
    for (const auto& key : keys) {
        QUARVEL_TRY(read_key(p, key, config));
    }
    return {};
}

// Defaults to 3 when absent. Any other number that parses is refused by the switch below.
Result<snmp::SnmpVersion> read_version(const XmlElement& p) {
    QUARVEL_TRY_ASSIGN(auto number, parse_property_or<std::uint8_t>(p, "version", 3));
    switch (number) {
    case 1:
        return snmp::SnmpVersion::V1;
    case 2:
        return snmp::SnmpVersion::V2c;
    case 3:
        return snmp::SnmpVersion::V3;
    default:
        return std::unexpected(Error::config(
            fmt::format("properties.version must be 1, 2, or 3, received {}", number)));
    }
}

Result<SocketAddress> read_listen_address(const XmlElement& p) {
    // The port defaults to 161. property() trims and treats a blank value as absent, so a blank
    // ipAddress also means 0.0.0.0.
    QUARVEL_TRY_ASSIGN(auto port, parse_property_or<std::uint16_t>(p, "port", 161));
    auto text = property(p, "ipAddress").value_or("0.0.0.0");
    auto address = SocketAddress::from_ip_text(text, port);
    if (!address) {
        return std::unexpected(Error::config(fmt::format("invalid ipAddress {}", text)));
    }
    return *address;
}

Result<std::vector<snmp::SecretBytes>> read_communities(const XmlElement& p, std::string_view key,
                                                        std::string_view label) {
    std::vector<snmp::SecretBytes> communities;
    // Raw attribute text split on commas and semicolons; blank pieces are dropped. Example:
    // "public, ops;;" gives two communities, and an absent attribute gives an empty list.
    for (const auto& value : split_values(p.attribute(key).value_or(""))) {
        // The limit counts UTF-8 octets, not characters.
        if (value.size() > 255) {
            return std::unexpected(
                Error::config(fmt::format("{} community must not exceed 255 octets", label)));
        }
        communities.push_back(snmp::SecretBytes::from_text(value));
    }
    return communities;
}

// An inform setting's text: on `properties` when there (even blank), else on the root.
std::optional<std::string_view>
inform_attribute(const XmlElement& root, const XmlElement& properties, std::string_view key) {
    // Presence, not content, picks the source: informTimeout="" on `properties` hides the root's
    // value and then fails to parse.
    auto value = properties.attribute(key);
    return value ? value : root.attribute(key);
}

} // namespace

Result<void> read_listener(const XmlElement& p, AgentConfig& config) {
    QUARVEL_TRY(store(config.version, read_version(p)));
    QUARVEL_TRY(store(config.listen_address, read_listen_address(p)));
    // The floor is checked before storing. A parse error skips the check and is handed on by the
    // store below.
    auto packet_size = parse_property_or<std::size_t>(p, "maxPacketSize", 32768);
    if (packet_size && *packet_size < 484) {
        return std::unexpected(Error::config("maxPacketSize must be at least 484 bytes"));
    }
    QUARVEL_TRY(store(config.max_packet_size, packet_size));
    // parse_positive_limit already refuses zero, so only the upper bound is checked here.
    auto requests = parse_positive_limit(p, "maxConcurrentRequests", 64);
    if (requests && *requests > 4096) {
        return std::unexpected(Error::config("maxConcurrentRequests must be between 1 and 4096"));
    }
    QUARVEL_TRY(store(config.max_concurrent_requests, requests));
    QUARVEL_TRY(store(config.read_communities, read_communities(p, "readCommunity", "read")));
    return store(config.write_communities, read_communities(p, "writeCommunity", "write"));
}

Result<void> read_system_and_services(const XmlElement& p, AgentConfig& config) {
    QUARVEL_TRY(store(config.system, parse_system_group(p)));
    return read_keys(p, service_keys, config);
}

Result<void> read_inform_settings(const XmlElement& root, const XmlElement& properties,
                                  AgentConfig& config) {
    // The text is trimmed before parsing: " 5000 " gives 5000 ms. An absent attribute in both
    // places leaves the field at its prior value.
    if (auto text = inform_attribute(root, properties, "informTimeout")) {
        QUARVEL_TRY_ASSIGN(auto timeout, parse_integer_for<std::uint64_t>(
                                             "informTimeout", snmp::trim_unicode(*text)));
        if (timeout < 1 || timeout > 300000) {
            return std::unexpected(
                Error::config("informTimeout must be between 1 and 300000 milliseconds"));
        }
        config.inform_timeout = Millis(timeout);
    }
    if (auto text = inform_attribute(root, properties, "informRetries")) {
        QUARVEL_TRY_ASSIGN(auto retries, parse_integer_for<std::uint32_t>(
                                             "informRetries", snmp::trim_unicode(*text)));
        // Zero retries is accepted.
        if (retries > 100) {
            return std::unexpected(Error::config("informRetries must not exceed 100"));
        }
        config.inform_retries = retries;
    }
    return {};
}

Result<void> read_registry_limits(const XmlElement& properties, AgentConfig& config) {
    return read_keys(properties, registry_keys, config);
}

} // namespace quarvel::agent::config
