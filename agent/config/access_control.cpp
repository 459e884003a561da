/*
 * Reads the access-control part of the configuration in a fixed order: views, then groups, then
 * the users that refer to those groups, then the managed VACM rows, which build on what came
 * before.
 */
#include "agent/config/access_control.hpp"

#include "agent/config/vacm_block.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::config {

Result<void> read_access_control(const XmlElement& root, AgentConfig& config) {
    QUARVEL_TRY_ASSIGN(config.vacm_views, parse_vacm_views(root));
    QUARVEL_TRY_ASSIGN(auto groups, parse_groups(root));
    // Users are checked against the groups parsed just above.
    QUARVEL_TRY_ASSIGN(auto users, parse_users(root, groups));
    config.usm_users = std::move(users.usm_users);
    config.user_access = std::move(users.user_access);
    config.persisted_usm_users = std::move(users.persisted_usm_users);
    config.vacm_security_to_group = std::move(users.security_to_group);
    // The groups' access rows must be in place before VacmBlock::read, which appends the managed
    // rows after them.
    config.vacm_access = access_rows_from_groups(groups);
    QUARVEL_TRY(VacmBlock::read(root, config.vacm_security_to_group, config.vacm_views,
                                config.vacm_access));
    // Row keys are checked only after the managed rows have been merged in.
    return validate_vacm_row_keys(config.vacm_security_to_group, config.vacm_access);
}

} // namespace quarvel::agent::config
