#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config/config_file.hpp"
#include "agent/config/managed_block.hpp"
#include "agent/config/usm_user_config.hpp"
#include "agent/config/xml.hpp"
#include "agent/core/error.hpp"

namespace quarvel::agent::config {

// The managed USM users block: the users cloned over SNMP, as their clone source plus the
// key-change values, never passwords or localized keys. The loader reads its `user` elements at
// start-up and the user store writes it at every committed change, both through this one type.
struct UsmUsersBlock {
    // One cloned user and the group its element names.
    struct User {
        PersistedUsmUser user;
        std::optional<std::string> group_name;
    };
    std::vector<User> users;

    // One `user` element with cloneFrom, named `user_name` and cloned from `clone_from`; its
    // group is read with the ordinary users.
    static Result<PersistedUsmUser> read_user(const XmlElement& user, std::string_view user_name,
                                              std::string_view clone_from);

    // One `user` element per user, in the order given, between the markers; empty when there is
    // none.
    std::string text() const;

    // Replaces the block in `file` by text().
    Result<void> write(AgentConfigFile& file) const;
};

// Two lower-case hexadecimal digits per octet, no separators.
std::string hex_octets(std::span<const std::uint8_t> octets);

} // namespace quarvel::agent::config
