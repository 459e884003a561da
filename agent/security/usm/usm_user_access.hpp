#pragma once

// The user store's access rules as an access policy, for SNMPv3 requests when VACM is off: the
// request's user may do, on every object, what its group's read and write flags allow in the
// request's context, and a request it may not do at all is not admitted.

#include <memory>

#include "agent/framework/registry/provider.hpp"
#include "agent/security/usm/usm_user_store.hpp"

namespace quarvel::agent::usm {

class UserAccessPolicy final : public AccessPolicy {
public:
    explicit UserAccessPolicy(std::shared_ptr<const UsmUserStore> users)
        : users_(std::move(users)) {}

    // AccessPolicy: one look-up of the request's user, and no allocation. Requests of another
    // security model are not the user store's to decide: they are allowed everything.
    std::shared_ptr<const AccessDecision> decide(const RequestContext& context) const override;

private:
    std::shared_ptr<const UsmUserStore> users_;
};

} // namespace quarvel::agent::usm
