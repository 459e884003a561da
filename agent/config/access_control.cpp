#include "agent/config/access_control.hpp"

#include "support/expected.hpp"

namespace quarvel::agent::config {

Result<void> read_access_control(const XmlElement& root, AgentConfig& config) {
    QUARVEL_TRY_ASSIGN(config.vacm_views, parse_vacm_views(root));
    QUARVEL_TRY_ASSIGN(auto groups, parse_groups(root));
    QUARVEL_TRY_ASSIGN(auto users, parse_users(root, groups));
    config.usm_users = std::move(users.usm_users);
    config.user_access = std::move(users.user_access);
    config.persisted_usm_users = std::move(users.persisted_usm_users);
    config.vacm_security_to_group = std::move(users.security_to_group);
    config.vacm_access = access_rows_from_groups(groups);
    QUARVEL_TRY_ASSIGN(auto mappings, parse_managed_security_to_group(root));
    QUARVEL_TRY(merge_managed_mappings(config.vacm_security_to_group, std::move(mappings)));
    QUARVEL_TRY_ASSIGN(auto managed_views, parse_managed_vacm_views(root));
    QUARVEL_TRY(append_managed_views(config.vacm_views, std::move(managed_views)));
    QUARVEL_TRY_ASSIGN(auto access, parse_managed_vacm_access(root));
    config.vacm_access.insert(config.vacm_access.end(), std::make_move_iterator(access.begin()),
                              std::make_move_iterator(access.end()));
    return validate_vacm_row_keys(config.vacm_security_to_group, config.vacm_access);
}

} // namespace quarvel::agent::config
