// One row per `properties` key: its default, its accepted bounds and every failure text.
#include <functional>

#include <gtest/gtest.h>

#include "agent/config/agent_config.hpp"
#include "agent/config/tests/repeated_text.hpp"

namespace quarvel::agent::config {
namespace {

using Render = std::function<std::string(const AgentConfig&)>;

// Renders a switch as 'yes' or 'no', the spelling the switch probes expect.
std::string render(bool value) {
    return value ? "yes" : "no";
}
// Milliseconds render as the bare count, so the interfaces interval default of one second reads
// '1000'.
std::string render(std::chrono::milliseconds value) {
    return std::to_string(value.count());
}
std::string render(std::uint64_t value) {
    return std::to_string(value);
}
std::string render(std::uint32_t value) {
    return std::to_string(value);
}
std::string render(std::int32_t value) {
    return std::to_string(value);
}
// Renders the enum's underlying integer; the version row expects text '1' to give 0, '2' to give 1
// and '3' to give 3.
std::string render(snmp::SnmpVersion value) {
    return std::to_string(static_cast<int>(value));
}
std::string render(const SocketAddress& value) {
    return value.to_string();
}
// An unset path renders as the empty string, the same text the logging.filePath row expects for a
// blank value.
std::string render(const std::optional<std::filesystem::path>& value) {
    return value ? value->string() : "";
}
// Two uppercase hex digits per octet, e.g. octets 0x80 0x00 render '8000', matching the engineID
// probes.
std::string render(const snmp::Bytes& value) {
    std::string out;
    for (auto octet : value) {
        out += fmt::format("{:02X}", octet);
    }
    return out;
}
// Joins the communities with '|', giving 'alpha|beta' for two entries and an empty string for
// none.
std::string render(const std::vector<snmp::SecretBytes>& value) {
    std::string out;
    for (const auto& community : value) {
        // The '|' goes only between entries, never before the first.
        out += (out.empty() ? "" : "|") +
               std::string(community.bytes().begin(), community.bytes().end());
    }
    return out;
}

// Turns a pointer to an AgentConfig member into a Render; the render overload is picked from the
// member's type at compile time, so a member type with no overload fails to build.
template <typename T>
Render field(T AgentConfig::*member) {
    return [member](const AgentConfig& c) {
        return render(c.*member);
    };
}

// One value of a key and its outcome: the rendered field, or "!" and the configuration text.
struct Probe {
    // Placed between double quotes as the key's attribute value.
    std::string value;
    // Either the rendered field or, for a failure, '!' followed by the message with its common
    // prefix removed, as load() produces.
    std::string expected;
};

// One key's expectations; read renders the field that the key sets.
struct Row {
    std::string key;
    Render read;
    // When nullopt, the test does not check the value of a document without the key.
    std::optional<std::string> default_value;
    std::vector<Probe> probes;
};

// The '!' marker matches what load() puts before a failure message, e.g. fails("x") is "!x".
std::string fails(std::string text) {
    return "!" + text;
}
// Overflow is reported under the key as given, e.g. 'invalid version: ...', although the range
// message for the same key says 'properties.version'.
std::string too_large(std::string_view key) {
    return fails(fmt::format("invalid {}: number too large to fit in target type", key));
}

// Switch keys are read case-insensitively after trimming (' TRUE ' is yes); an empty value and '1'
// are both rejected with the same text.
Row switch_row(std::string key, Render read, bool default_value) {
    auto failure = fails(key + " must be yes, no, true, or false");
    return {key,
            read,
            render(default_value),
            {{" TRUE ", "yes"}, {"No", "no"}, {"false", "no"}, {"", failure}, {"1", failure}}};
}

// Probes each bound, one value past each bound, a blank value that falls back to the default, and
// a unit suffix that fails as a digit error. minimum - 1 is computed unsigned, so callers keep
// minimum above zero; the smallest here is 100.
Row millis_row(std::string key, Render read, std::uint64_t default_value, std::uint64_t minimum,
               std::uint64_t maximum) {
    auto failure =
        fails(fmt::format("{} must be between {} and {} milliseconds", key, minimum, maximum));
    return {key,
            read,
            render(default_value),
            {{std::to_string(minimum), render(minimum)},
             {std::to_string(maximum), render(maximum)},
             {std::to_string(minimum - 1), failure},
             {std::to_string(maximum + 1), failure},
             {" ", render(default_value)},
             {"1s", fails(fmt::format("invalid {}: invalid digit found in string", key))}}};
}

// Refresh intervals share the bounds 100 ms to 3600000 ms (one hour); e.g. a row built here probes
// '99' and '3600001' as failures.
Row interval_row(std::string key, Render read, std::uint64_t default_value) {
    return millis_row(std::move(key), std::move(read), default_value, 100, 3600000);
}

// Like millis_row but without units in the message and without a blank probe; '-1' fails as a
// digit error, not a range error, because the value is read as unsigned. With minimum 1, minimum -
// 1 probes '0'.
Row count_row(std::string key, Render read, std::uint64_t default_value, std::uint64_t minimum,
              std::uint64_t maximum) {
    auto failure = fails(fmt::format("{} must be between {} and {}", key, minimum, maximum));
    return {key,
            read,
            render(default_value),
            {{std::to_string(minimum), render(minimum)},
             {std::to_string(maximum), render(maximum)},
             {std::to_string(minimum - 1), failure},
             {std::to_string(maximum + 1), failure},
             {"-1", fails(fmt::format("invalid {}: invalid digit found in string", key))}}};
}

// Positive limits accept the whole uint64 range; zero has its own message, and
// 18446744073709551616, one past the largest uint64, overflows.
Row limit_row(std::string key, Render read, std::uint64_t default_value) {
    return {key,
            read,
            render(default_value),
            {{"1", "1"},
             {"18446744073709551615", "18446744073709551615"},
             {"0", fails(key + " must be greater than zero")},
             {"18446744073709551616", too_large(key)}}};
}

// A system text is stored trimmed and served as a DisplayString: at most 255 UTF-8 octets.
Row system_text_row(std::string key, std::string SystemGroupConfig::*member,
                    std::optional<std::string> default_value, std::vector<Probe> probes) {
    // The euro sign is 3 UTF-8 octets, so 85 of them make exactly 255 octets; e-acute is 2 octets,
    // so 128 make 256, over the limit though far below 255 characters, which shows the limit
    // counts octets.
    const auto octets_255 = repeated("\u20AC", 85);
    const auto octets_256 = repeated("\u00E9", 128);
    probes.push_back({octets_255, octets_255});
    // Padding with spaces still passes, so trimming happens before the length check.
    probes.push_back({" " + octets_255 + " ", octets_255});
    probes.push_back({octets_256, fails(key + " must not exceed 255 octets")});
    // 256 ASCII characters fail the same way, so the limit applies to plain text as well as
    // multi-octet text.
    probes.push_back({std::string(256, 'x'), fails(key + " must not exceed 255 octets")});
    // The system texts are strings already, so the reader returns the member without render.
    return {key, [member](const AgentConfig& c) { return c.system.*member; },
            std::move(default_value), std::move(probes)};
}

std::vector<Row> rows() {
    // One octet longer than the 255-octet community limit.
    const std::string long_community(256, 'c');
    // The expected sysObjectID failure embeds the OID parser's own message for the same text, so
    // the row does not depend on its wording.
    const auto bad_oid = snmp::Oid::from_str("1.x").error().message();
    // Some rows show rules not visible in the helpers: port 0 is accepted; ipAddress takes a bare
    // address and combines it with the port (161 here), rejecting brackets, zone suffixes and an
    // explicit port; a relative logging.filePath is joined under the base 'base'; a blank
    // informTimeout or informRetries fails where a blank interval falls back; sysServices accepts
    // a leading '+'; a blank sysDescr falls back to its default.
    return {
        {"version",
         field(&AgentConfig::version),
         "3",
         {{"1", "0"},
          {"2", "1"},
          {"3", "3"},
          {"0", fails("properties.version must be 1, 2, or 3, received 0")},
          {"4", fails("properties.version must be 1, 2, or 3, received 4")},
          {"256", too_large("version")}}},
        {"port",
         [](const AgentConfig& c) { return std::to_string(c.listen_address.port); },
         "161",
         {{"0", "0"}, {"65535", "65535"}, {"65536", too_large("port")}}},
        {"ipAddress",
         field(&AgentConfig::listen_address),
         "0.0.0.0:161",
         {{" 127.0.0.1 ", "127.0.0.1:161"},
          {"::1", "[::1]:161"},
          {"[::1]", fails("invalid ipAddress [::1]")},
          {"fe80::1%eth0", fails("invalid ipAddress fe80::1%eth0")},
          {"1.2.3", fails("invalid ipAddress 1.2.3")},
          {"127.0.0.1:161", fails("invalid ipAddress 127.0.0.1:161")}}},
        {"maxPacketSize",
         [](const AgentConfig& c) { return std::to_string(c.max_packet_size); },
         "32768",
         {{"484", "484"},
          {"18446744073709551615", "18446744073709551615"},
          {"483", fails("maxPacketSize must be at least 484 bytes")},
          {"x", fails("invalid maxPacketSize: invalid digit found in string")}}},
        {"maxConcurrentRequests",
         [](const AgentConfig& c) { return std::to_string(c.max_concurrent_requests); },
         "64",
         {{"1", "1"},
          {"4096", "4096"},
          {"0", fails("maxConcurrentRequests must be greater than zero")},
          {"4097", fails("maxConcurrentRequests must be between 1 and 4096")}}},
        {"readCommunity",
         field(&AgentConfig::read_communities),
         "",
         {{" alpha ; ,beta,", "alpha|beta"},
          {std::string(255, 'c'), std::string(255, 'c')},
          {"a;" + long_community, fails("read community must not exceed 255 octets")}}},
        {"writeCommunity",
         field(&AgentConfig::write_communities),
         "",
         {{"w1,w2", "w1|w2"},
          {long_community, fails("write community must not exceed 255 octets")}}},
        system_text_row("system.sysDescr", &SystemGroupConfig::sysDescr,
                        "Quarvel SNMP Agent on linux x86_64",
                        {{" box ", "box"}, {" ", "Quarvel SNMP Agent on linux x86_64"}}),
        {"system.sysObjectID",
         [](const AgentConfig& c) { return fmt::format("{}", c.system.sysObjectID); },
         ".1.3.6.1.4.1.58714.1.4",
         {{"1.3.6.1.4.1.99", ".1.3.6.1.4.1.99"},
          {"1.x", fails("invalid system.sysObjectID: " + bad_oid)}}},
        system_text_row("system.sysContact", &SystemGroupConfig::sysContact, "",
                        {{" ops ", "ops"}}),
        system_text_row("system.sysName", &SystemGroupConfig::sysName, std::nullopt,
                        {{" host1 ", "host1"}}),
        system_text_row("system.sysLocation", &SystemGroupConfig::sysLocation, "",
                        {{"rack 4", "rack 4"}}),
        {"system.sysServices",
         [](const AgentConfig& c) { return render(c.system.sysServices); },
         "72",
         {{"0", "0"},
          {"+127", "127"},
          {"", "72"},
          {"128", fails("system.sysServices must be between 0 and 127")},
          {"-1", fails("system.sysServices must be between 0 and 127")},
          {"2147483648", too_large("system.sysServices")}}},
        switch_row("interfaces.enabled", field(&AgentConfig::interfaces_enabled), true),
        interval_row("interfaces.refreshIntervalMillis",
                     field(&AgentConfig::interfaces_refresh_interval), 1000),
        switch_row("network.addressTranslationEnabled",
                   field(&AgentConfig::network_address_translation_enabled), true),
        switch_row("network.ipEnabled", field(&AgentConfig::network_ip_enabled), true),
        switch_row("network.tcpEnabled", field(&AgentConfig::network_tcp_enabled), true),
        switch_row("network.udpEnabled", field(&AgentConfig::network_udp_enabled), true),
        interval_row("network.refreshIntervalMillis", field(&AgentConfig::network_refresh_interval),
                     5000),
        millis_row("network.collectionTimeoutMillis",
                   field(&AgentConfig::network_collection_timeout), 10000, 1000, 60000),
        switch_row("usmUsers.enabled", field(&AgentConfig::usm_users_enabled), true),
        switch_row("vacm.enabled", field(&AgentConfig::vacm_enabled), true),
        switch_row("storage.enabled", field(&AgentConfig::storage_enabled), true),
        interval_row("storage.refreshIntervalMillis", field(&AgentConfig::storage_refresh_interval),
                     5000),
        switch_row("processor.enabled", field(&AgentConfig::processor_enabled), true),
        interval_row("processor.refreshIntervalMillis",
                     field(&AgentConfig::processor_refresh_interval), 5000),
        switch_row("hostSystem.enabled", field(&AgentConfig::host_system_enabled), true),
        interval_row("hostSystem.refreshIntervalMillis",
                     field(&AgentConfig::host_system_refresh_interval), 5000),
        switch_row("runningSoftware.enabled", field(&AgentConfig::running_software_enabled), true),
        interval_row("runningSoftware.refreshIntervalMillis",
                     field(&AgentConfig::running_software_refresh_interval), 5000),
        switch_row("runningSoftware.includeParameters",
                   field(&AgentConfig::running_software_include_parameters), false),
        switch_row("installedSoftware.enabled", field(&AgentConfig::installed_software_enabled),
                   true),
        interval_row("installedSoftware.refreshIntervalMillis",
                     field(&AgentConfig::installed_software_refresh_interval), 900000),
        millis_row("installedSoftware.scanTimeoutMillis",
                   field(&AgentConfig::installed_software_scan_timeout), 60000, 1000, 300000),
        switch_row("extend.enabled", field(&AgentConfig::extend_enabled), true),
        millis_row("extend.commandTimeoutMillis", field(&AgentConfig::extend_command_timeout),
                   10000, 100, 300000),
        count_row("extend.maxOutputBytes", field(&AgentConfig::extend_max_output_bytes), 65536, 256,
                  8388608),
        count_row("extend.maxConcurrentCommands",
                  field(&AgentConfig::extend_max_concurrent_commands), 4, 1, 64),
        count_row("extend.maxEntries", field(&AgentConfig::extend_max_entries), 128, 1, 4096),
        {"logging.level",
         [](const AgentConfig& c) { return render(c.logging.level.value()); },
         "3",
         {{"OFF", "0"},
          {"error", "1"},
          {" Warning ", "2"},
          {"warn", "2"},
          {"debug", "4"},
          {"trace", "5"},
          {"Verbose", fails("logging.level must be off, error, warn, info, debug, or trace, "
                            "received verbose")},
          {"", fails("logging.level must be off, error, warn, info, debug, or trace, received ")}}},
        {"logging.destination",
         [](const AgentConfig& c) { return render(c.logging.destination.value()); },
         "0",
         {{"console", "0"},
          {"FILE", "1"},
          {"syslog", "2"},
          {"tcp", fails("logging.destination must be stderr, file, or syslog, received tcp")}}},
        {"logging.filePath",
         [](const AgentConfig& c) { return render(c.logging.file_path); },
         "",
         {{" log/a.log ", "base/log/a.log"}, {"/var/log/a.log", "/var/log/a.log"}, {" ", ""}}},
        count_row(
            "logging.maxFileSizeBytes",
            [](const AgentConfig& c) { return render(c.logging.max_file_size_bytes); }, 5242880,
            1024, 1099511627776),
        count_row(
            "logging.maxFiles",
            [](const AgentConfig& c) { return render(std::uint64_t{c.logging.max_files}); }, 5, 1,
            100),
        {"informTimeout",
         field(&AgentConfig::inform_timeout),
         "1000",
         {{"1", "1"},
          {"300000", "300000"},
          {"0", fails("informTimeout must be between 1 and 300000 milliseconds")},
          {"300001", fails("informTimeout must be between 1 and 300000 milliseconds")},
          {" ", fails("invalid informTimeout: cannot parse integer from empty string")}}},
        {"informRetries",
         field(&AgentConfig::inform_retries),
         "3",
         {{"0", "0"},
          {"100", "100"},
          {"101", fails("informRetries must not exceed 100")},
          {"", fails("invalid informRetries: cannot parse integer from empty string")}}},
        {"engineID",
         field(&AgentConfig::engine_id),
         std::nullopt,
         {{"80 00 00 00 01", "8000000001"},
          {"0x8000E55A0501", "8000E55A0501"},
          {"80000000", fails("engineID must contain 5 to 32 hexadecimal octets")},
          {"zz00000000", fails("engineID contains invalid hexadecimal")}}},
        {"engineBoots",
         field(&AgentConfig::engine_boots),
         "1",
         {{"0", "0"}, {"4294967295", "4294967295"}, {"4294967296", too_large("engineBoots")}}},
        limit_row("maxProviders", field(&AgentConfig::max_providers), 256),
        limit_row("maxObjectsPerProvider", field(&AgentConfig::max_objects_per_provider), 4096),
        limit_row("maxInstancesPerProvider", field(&AgentConfig::max_instances_per_provider),
                  250000),
        limit_row("maxManagedInstances", field(&AgentConfig::max_managed_instances), 1000000),
        limit_row("maxTraversalCandidates", field(&AgentConfig::max_traversal_candidates), 1000000),
    };
}

// Loads one properties element and returns either the field as text or '!' with the error, the
// same shape as a Probe's expected value.
std::string load(const std::string& properties_attributes, const Render& read) {
    // The attributes go on a bare properties element with base 'base', so relative paths resolve
    // under 'base/'.
    auto config = AgentConfig::from_xml_with_base(
        "<SnmpAgent><properties " + properties_attributes + "/></SnmpAgent>", "base");
    if (!config) {
        // Every failure here must be a configuration error, not another kind.
        EXPECT_EQ(config.error().kind(), Error::Kind::Config);
        constexpr std::string_view prefix = "invalid agent configuration: ";
        auto text = config.error().message();
        // Strips the shared prefix so table texts stay short; a message without it is kept whole
        // after '!'.
        return "!" + (text.starts_with(prefix) ? text.substr(prefix.size()) : text);
    }
    return read(*config);
}

// Names a parameter by its key in GoogleTest output.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.key;
}

class PropertyTable : public testing::TestWithParam<Row> {};

TEST_P(PropertyTable, DefaultBoundsAndTexts) {
    const auto& row = GetParam();
    if (row.default_value) {
        // An empty attribute list loads a document with no keys at all, giving every default.
        EXPECT_EQ(load("", row.read), *row.default_value) << "default";
    }
    for (const auto& probe : row.probes) {
        // Each probe loads a fresh document with only this key set, so probes cannot affect each
        // other; values are pasted raw between quotes, so they must contain no double quote.
        EXPECT_EQ(load(fmt::format("{}=\"{}\"", row.key, probe.value), row.read), probe.expected)
            << row.key << "=\"" << probe.value << '"';
    }
}

// Keys like 'system.sysDescr' become 'system_sysDescr', since test names may hold only letters,
// digits and underscores; the cast keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Properties, PropertyTable, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& info) {
                             std::string name;
                             for (char c : info.param.key) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

} // namespace
} // namespace quarvel::agent::config
