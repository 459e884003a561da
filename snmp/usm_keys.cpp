/*
 * Turns SNMPv3 user passwords into keys localized to one engine ID, and checks configured
 * credentials. password_to_key hashes a megabyte of the repeated password, then hashes that result
 * around the engine ID. LocalizedKeys::derive runs it for the authentication password and for the
 * privacy password, then cuts the privacy key to the protocol's length or grows it with lengthen.
 * from_parts accepts keys that are already localized and checks only their lengths.
 * apply_key_change replaces a key from a random-and-delta value.
 */
#include "snmp/usm_keys.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "snmp/usm_hash.hpp"
#include "support/expected.hpp"

namespace quarvel::snmp {

namespace {

// The password is fed as 256 buffers of 4096 octets, 1048576 octets in all.
constexpr std::size_t password_stream_length = 1048576;
constexpr std::size_t password_buffer_length = 4096;

// The longest lengthened privacy key before truncation: one digest short of the need, plus one.
constexpr std::size_t lengthening_capacity = 128;

Result<void> config_error(std::string text) {
    return std::unexpected(Error::config(std::move(text)));
}

// Lengthens a privacy key that is shorter than `needed` by chaining from the raw key.
Result<SecretBytes> lengthen(const UsmCredentials& credentials, UsmAuthProtocol auth,
                             UsmPrivProtocol priv, SecretBytes raw, std::size_t needed,
                             std::span<const std::uint8_t> engine_id) {
    // 3DES-EDE always grows its key by localizing the previous piece again as if it were a
    // password. Other protocols do so only with password_key_extension, and otherwise hash the
    // previous piece once.
    const bool password_chain =
        priv == UsmPrivProtocol::TripleDesEde || credentials.password_key_extension;
    Scrubbed<std::array<std::uint8_t, lengthening_capacity>> result;
    std::ranges::copy(raw.bytes(), result.value.begin());
    std::size_t length = raw.size();
    SecretBytes previous = std::move(raw);
    // Each round appends one digest. With SHA-1's 20-octet output and a need of 32 octets, one
    // round takes the length from 20 to 40, and the result is then cut to the first 32.
    while (length < needed) {
        SecretBytes next;
        if (password_chain) {
            QUARVEL_TRY_ASSIGN(auto chained,
                               usm::password_to_key(auth, previous.bytes(), engine_id));
            next = std::move(chained);
        } else {
            next = usm::hash_once(auth, previous.bytes());
        }
        std::ranges::copy(next.bytes(), result.value.begin() + length);
        length += next.size();
        previous = std::move(next);
    }
    return SecretBytes(std::span(result.value).first(needed));
}

} // namespace

UsmCredentials UsmCredentials::authenticated(std::string user_name, UsmAuthProtocol protocol,
                                             SecretBytes password) {
    UsmCredentials out(std::move(user_name));
    out.auth_protocol = protocol;
    out.auth_password = std::move(password);
    return out;
}

UsmCredentials UsmCredentials::with_privacy(UsmPrivProtocol protocol, SecretBytes password) && {
    priv_protocol = protocol;
    priv_password = std::move(password);
    return std::move(*this);
}

// Checks run in order and the first failure is returned: a user name of 1 to 32 octets, each
// protocol paired with its password, privacy only with authentication, then nonempty passwords.
Result<void> UsmCredentials::validate() const {
    if (user_name.empty()) {
        return config_error("SNMPv3 user name cannot be empty");
    }
    if (user_name.size() > 32) {
        return config_error("SNMPv3 user name must be at most 32 octets");
    }
    if (auth_protocol.has_value() != auth_password.has_value()) {
        return config_error("authentication protocol and password must be supplied together");
    }
    if (priv_protocol.has_value() != priv_password.has_value()) {
        return config_error("privacy protocol and password must be supplied together");
    }
    if (priv_protocol && !auth_protocol) {
        return config_error("SNMPv3 privacy requires authentication");
    }
    if ((auth_password && auth_password->empty()) || (priv_password && priv_password->empty())) {
        return config_error("SNMPv3 passwords cannot be empty");
    }
    return {};
}

Result<std::optional<LocalizedKeys>>
LocalizedKeys::derive(const UsmCredentials& credentials, std::span<const std::uint8_t> engine_id) {
    // No authentication protocol means success with no keys, whatever the privacy fields hold.
    if (!credentials.auth_protocol) {
        return std::optional<LocalizedKeys>();
    }
    if (!credentials.auth_password) {
        return std::unexpected(Error::config("missing authentication password"));
    }
    const UsmAuthProtocol auth = *credentials.auth_protocol;
    QUARVEL_TRY_ASSIGN(auto auth_key,
                       usm::password_to_key(auth, credentials.auth_password->bytes(), engine_id));
    LocalizedKeys keys{std::move(auth_key), SecretBytes(), auth, credentials.priv_protocol};
    // A privacy key is derived only when both the privacy protocol and its password are present;
    // otherwise priv_key stays empty.
    if (!credentials.priv_password || !credentials.priv_protocol) {
        return keys;
    }
    const UsmPrivProtocol priv = *credentials.priv_protocol;
    // The privacy password is localized with the authentication protocol's hash, so its raw length
    // is that hash's digest length.
    QUARVEL_TRY_ASSIGN(auto raw,
                       usm::password_to_key(auth, credentials.priv_password->bytes(), engine_id));
    const std::size_t needed = privacy_key_length(priv);
    if (raw.size() >= needed) {
        keys.priv_key = SecretBytes(raw.bytes().first(needed));
        return keys;
    }
    QUARVEL_TRY_ASSIGN(auto lengthened,
                       lengthen(credentials, auth, priv, std::move(raw), needed, engine_id));
    keys.priv_key = std::move(lengthened);
    return keys;
}

Result<LocalizedKeys> LocalizedKeys::from_parts(UsmAuthProtocol auth_protocol, SecretBytes auth_key,
                                                std::optional<UsmPrivProtocol> priv_protocol,
                                                SecretBytes priv_key) {
    const std::size_t auth_length = digest_length(auth_protocol);
    if (auth_key.size() != auth_length) {
        return std::unexpected(Error::config(
            fmt::format("localized authentication key must contain {} octets", auth_length)));
    }
    // Without a privacy protocol the expected length is zero, so any nonempty privacy key is
    // rejected.
    const std::size_t priv_length = priv_protocol ? privacy_key_length(*priv_protocol) : 0;
    if (priv_key.size() != priv_length) {
        return std::unexpected(Error::config(
            fmt::format("localized privacy key must contain {} octets", priv_length)));
    }
    return LocalizedKeys{std::move(auth_key), std::move(priv_key), auth_protocol, priv_protocol};
}

void LocalizedKeys::wipe() {
    auth_key.wipe();
    priv_key.wipe();
}

namespace usm {

Result<SecretBytes> password_to_key(UsmAuthProtocol protocol,
                                    std::span<const std::uint8_t> password,
                                    std::span<const std::uint8_t> engine_id) {
    if (password.empty()) {
        return std::unexpected(Error::config("SNMPv3 password cannot be empty"));
    }
    Digest stream(protocol);
    Scrubbed<std::array<std::uint8_t, password_buffer_length>> buffer;
    std::size_t next = 0;
    // `next` carries over between buffers, so the password keeps repeating across buffer
    // boundaries. With a 3-octet password, 4096 leaves a remainder of 1, and the second buffer
    // starts at the password's second octet.
    for (std::size_t done = 0; done < password_stream_length; done += password_buffer_length) {
        for (auto& octet : buffer.value) {
            octet = password[next];
            next = next + 1 == password.size() ? 0 : next + 1;
        }
        stream.update(buffer.value);
    }
    const SecretBytes ku = stream.finish();
    Digest localized(protocol);
    localized.update(ku.bytes());
    localized.update(engine_id);
    localized.update(ku.bytes());
    return localized.finish();
}

Result<void> apply_key_change(UsmAuthProtocol protocol, SecretBytes& key,
                              std::span<const std::uint8_t> value) {
    const std::size_t n = key.size();
    // The value is a random part followed by a delta part, each as long as the current key. Any
    // other size fails and leaves the key untouched.
    if (value.size() != 2 * n) {
        return config_error(fmt::format("key-change value must contain {} octets", 2 * n));
    }
    const auto random = value.first(n);
    const auto delta = value.subspan(n);
    SecretBytes temp = key;
    auto new_key = SecretBytes::zeroed(n);
    // Each round hashes the previous digest (the old key at first) with the random part and XORs
    // the next chunk of delta with it. A 16-octet key under SHA-1 takes one round using 16 of the
    // 20 digest octets; a 32-octet key under MD5 takes two.
    for (std::size_t offset = 0; offset < n;) {
        Digest digest(protocol);
        digest.update(temp.bytes());
        digest.update(random);
        temp = digest.finish();
        const std::size_t chunk = std::min(temp.size(), n - offset);
        for (std::size_t i = 0; i < chunk; ++i) {
            new_key.bytes()[offset + i] = delta[offset + i] ^ temp.bytes()[i];
        }
        offset += chunk;
    }
    key = std::move(new_key);
    return {};
}

} // namespace usm

} // namespace quarvel::snmp
