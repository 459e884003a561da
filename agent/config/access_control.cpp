#include "agent/config/access_control.hpp"

namespace quarvel::agent::config {

Result<void> read_access_control(const XmlElement& root, AgentConfig& config) {
    auto views = parse_vacm_views(root);
    if (!views) {
        return std::unexpected(views.error());
    }
    config.vacm_views = std::move(*views);
    auto groups = parse_groups(root);
    if (!groups) {
        return std::unexpected(groups.error());
    }
    auto users = parse_users(root, *groups);
    if (!users) {
        return std::unexpected(users.error());
    }
    config.usm_users = std::move(users->usm_users);
    config.user_access = std::move(users->user_access);
    config.persisted_usm_users = std::move(users->persisted_usm_users);
    config.vacm_security_to_group = std::move(users->security_to_group);
    config.vacm_access = access_rows_from_groups(*groups);
    auto mappings = parse_managed_security_to_group(root);
    if (!mappings) {
        return std::unexpected(mappings.error());
    }
    if (auto merged = merge_managed_mappings(config.vacm_security_to_group, std::move(*mappings));
        !merged) {
        return merged;
    }
    auto managed_views = parse_managed_vacm_views(root);
    if (!managed_views) {
        return std::unexpected(managed_views.error());
    }
    if (auto appended = append_managed_views(config.vacm_views, std::move(*managed_views));
        !appended) {
        return appended;
    }
    auto access = parse_managed_vacm_access(root);
    if (!access) {
        return std::unexpected(access.error());
    }
    config.vacm_access.insert(config.vacm_access.end(), std::make_move_iterator(access->begin()),
                              std::make_move_iterator(access->end()));
    return validate_vacm_row_keys(config.vacm_security_to_group, config.vacm_access);
}

} // namespace quarvel::agent::config
