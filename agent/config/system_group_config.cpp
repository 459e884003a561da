/*
 * Reads the MIB-II system group from the attributes of the properties element and derives a
 * default engine ID from a system name. A table of text fields with their keys and fallbacks
 * drives one reading loop. parse_system_group runs that loop twice around sysObjectID so faults
 * are reported in a fixed order, then checks sysServices. Fallbacks are fixed texts, the host name
 * or the environment, and every text is limited to 255 octets. generated_engine_id hashes a name
 * with Nettle's SHA-256 behind fixed prefix octets.
 */
#include "agent/config/system_group_config.hpp"

#include <cstdlib>
#include <optional>
#include <span>
#include <unistd.h>

#include <fmt/format.h>
#include <nettle/sha2.h>

#include "agent/config/readers.hpp"
#include "snmp/text.hpp"
#include "snmp/utf8.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::config {
namespace {

// Fixed when the agent is built, not read from the running system.
constexpr std::string_view default_sys_descr = "Quarvel SNMP Agent on linux x86_64";
constexpr std::string_view default_sys_object_id = ".1.3.6.1.4.1.58714.1.4";

std::optional<std::string> host_name() {
    char name[256] = {};
    // Passing one less than the buffer size keeps the last byte zero, so the copy is terminated
    // even when the name was truncated.
    if (gethostname(name, sizeof name - 1) != 0) {
        return std::nullopt;
    }
    return std::string(name);
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    // A value that is not valid UTF-8 is treated like an unset variable, so the next candidate is
    // tried.
    if (value == nullptr || !snmp::is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

// The first name that holds something besides white space, untrimmed; "localhost" otherwise.
std::string default_sys_name() {
    // All three candidates are computed before the loop. An unset or blank one is skipped, so a
    // host name of only spaces falls through to HOSTNAME.
    for (auto candidate : {host_name(), environment("HOSTNAME"), environment("COMPUTERNAME")}) {
        if (candidate && snmp::is_valid_utf8(*candidate) &&
            !snmp::trim_unicode(*candidate).empty()) {
            return *candidate;
        }
    }
    return "localhost";
}

std::string default_description() {
    return std::string(default_sys_descr);
}

std::string no_text() {
    return {};
}

// The system texts are served as DisplayStrings, which hold at most 255 octets.
constexpr std::size_t max_display_string = 255;

struct SystemText {
    std::string_view key;
    // A member pointer lets one loop store into whichever string field a row names.
    std::string SystemGroupConfig::*field;
    // Called only when the property is absent or blank.
    std::string (*fallback)();
};

// In their order of reading; sysObjectID is read after the first.
const SystemText system_texts[] = {
    {"system.sysDescr", &SystemGroupConfig::sysDescr, default_description},
    {"system.sysContact", &SystemGroupConfig::sysContact, no_text},
    {"system.sysName", &SystemGroupConfig::sysName, default_sys_name},
    {"system.sysLocation", &SystemGroupConfig::sysLocation, no_text},
};

Result<void> read_system_texts(const XmlElement& properties, std::span<const SystemText> texts,
                               SystemGroupConfig& system) {
    for (const auto& [key, field, fallback] : texts) {
        auto value = property(properties, key);
        // property already trims the value and turns blank into nothing, so a blank attribute gets
        // the fallback.
        std::string text = value ? std::move(*value) : fallback();
        // The limit applies to the trimmed value and to fallbacks alike; a sysContact of 256
        // octets fails as "system.sysContact must not exceed 255 octets".
        if (text.size() > max_display_string) {
            return std::unexpected(Error::config(
                fmt::format("{} must not exceed {} octets", key, max_display_string)));
        }
        system.*field = std::move(text);
    }
    return {};
}

} // namespace

Result<SystemGroupConfig> parse_system_group(const XmlElement& properties) {
    SystemGroupConfig system;
    const std::span texts(system_texts);
    // sysDescr is read alone first, then sysObjectID, then the other three texts. A bad sysDescr
    // is therefore reported before a bad sysObjectID, and that before an overlong sysContact.
    QUARVEL_TRY(read_system_texts(properties, texts.first(1), system));
    auto oid = snmp::Oid::from_str(
        property(properties, "system.sysObjectID").value_or(std::string(default_sys_object_id)));
    if (!oid) {
        return std::unexpected(
            Error::config(fmt::format("invalid system.sysObjectID: {}", oid.error().message())));
    }
    system.sysObjectID = std::move(*oid);
    QUARVEL_TRY(read_system_texts(properties, texts.subspan(1), system));
    // Absent or blank gives 72; "x" fails as "invalid system.sysServices: invalid digit found in
    // string".
    QUARVEL_TRY_ASSIGN(auto services,
                       parse_property_or<std::int32_t>(properties, "system.sysServices", 72));
    if (services < 0 || services > 127) {
        return std::unexpected(Error::config("system.sysServices must be between 0 and 127"));
    }
    system.sysServices = services;
    return system;
}

snmp::Bytes generated_engine_id(std::string_view sys_name) {
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_ctx context;
    sha256_init(&context);
    // The name's octets are hashed as given; no trimming happens here.
    sha256_update(&context, sys_name.size(),
                  reinterpret_cast<const std::uint8_t*>(sys_name.data()));
    sha256_digest(&context, sizeof digest, digest);
    // The enterprise number 58714 with the high bit set, then format 5 (administrative octets).
    constexpr std::uint8_t prefix[] = {0x80, 0x00, 0xE5, 0x5A, 0x05};
    // Five prefix octets and twelve digest octets make 17, the size the configuration tests expect
    // of a generated ID.
    snmp::Bytes id(sizeof prefix + 12);
    std::copy(std::begin(prefix), std::end(prefix), id.begin());
    std::copy(digest, digest + 12, id.begin() + sizeof prefix);
    return id;
}

} // namespace quarvel::agent::config
