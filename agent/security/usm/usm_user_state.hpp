#pragma once

// The SNMPv3 users (RFC 3414) as one immutable state, replaced whole by writers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/config/usm_user_config.hpp"
#include "agent/core/row_values.hpp"
#include "snmp/secret.hpp"
#include "snmp/usm_material.hpp"
#include "snmp/value.hpp"

namespace quarvel::agent::usm {

// How a cloned user is rebuilt at every start: its root user's current keys plus the key changes
// applied since the cloning; never the keys themselves.
struct ClonePersistence {
    std::string source;
    std::vector<snmp::SecretBytes> auth_key_changes;
    std::vector<snmp::SecretBytes> priv_key_changes;
    bool auth_disabled = false;
    bool priv_disabled = false;
    friend bool operator==(const ClonePersistence&, const ClonePersistence&) = default;
};

// One user; its key material is wiped when released.
struct UsmRow {
    std::string name;
    snmp::Bytes public_octets;
    snmp::AgentUsmSecurityMaterial security;
    // Consulted only when VACM is disabled.
    std::optional<config::UserAccess> access;
    std::optional<ClonePersistence> clone_persistence;
    StorageType storage_type = StorageType::non_volatile;
    RowStatus status = RowStatus::active;
    bool cloned = false;
    bool auth_key_ready = false;
    bool priv_key_ready = false;
    friend bool operator==(const UsmRow&, const UsmRow&) = default;
};

struct UsmUserState {
    std::uint64_t version = 0;
    // Ordered by the names' bytes.
    std::map<std::string, UsmRow, std::less<>> users;
    std::int32_t spin_lock = 0;
    friend bool operator==(const UsmUserState&, const UsmUserState&) = default;
};

} // namespace quarvel::agent::usm
