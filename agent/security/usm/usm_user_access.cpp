/*
 * Maps a request to a shared access decision. USM requests with a security name get one of four
 * prebuilt decisions, picked from the user's read and write grant; everything else is allowed.
 */
#include "agent/security/usm/usm_user_access.hpp"

#include <array>

namespace quarvel::agent::usm {
namespace {

class GrantedAccess final : public AccessDecision {
public:
    explicit GrantedAccess(UserGrant grant) : grant_(grant) {}

    // AccessDecision
    bool allows(const snmp::Oid&, AccessKind kind) const override { return grant_.allows(kind); }
    // Both checks ignore the OID, so a grant applies alike to every object.
    bool admits(AccessKind kind) const override { return grant_.allows(kind); }

private:
    UserGrant grant_;
};

} // namespace

std::shared_ptr<const AccessDecision>
UserAccessPolicy::decide(const RequestContext& context) const {
    constexpr std::uint32_t usm_model = 3;
    if (context.security_model != usm_model || !context.security_name) {
        return AllowAll().decide(context);
    }
    // One shared decision per grant: none, read, write, read and write.
    static const std::array<std::shared_ptr<const AccessDecision>, 4> decisions{
        std::make_shared<const GrantedAccess>(UserGrant{.read = false, .write = false}),
        std::make_shared<const GrantedAccess>(UserGrant{.read = true, .write = false}),
        std::make_shared<const GrantedAccess>(UserGrant{.read = false, .write = true}),
        std::make_shared<const GrantedAccess>(UserGrant{.read = true, .write = true}),
    };
    const auto grant = users_->granted(*context.security_name, context.context_name);
    // Read adds 1 and write adds 2, so a read-only grant picks index 1 and a read-write grant
    // index 3, matching the array's order.
    return decisions[(grant.read ? 1 : 0) + (grant.write ? 2 : 0)];
}

} // namespace quarvel::agent::usm
