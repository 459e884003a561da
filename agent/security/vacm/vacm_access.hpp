#pragma once

// The VACM access decision (RFC 3415): group of the USM user, best access row for the context and
// level, then the longest matching view family.

#include <memory>

#include "agent/framework/provider.hpp"
#include "agent/security/vacm/vacm_state.hpp"
#include "snmp/oid.hpp"

namespace quarvel::agent::vacm {

class VacmStore;

// True when `state` lets the request's USM user reach `oid` with `kind`. Requests without a
// security name (SNMPv1, SNMPv2c), which the caller has already admitted, are allowed everything
// but writing SNMP-VIEW-BASED-ACM-MIB and SNMP-USER-BASED-SM-MIB objects.
bool access_allowed(const VacmState& state, const RequestContext& context, const snmp::Oid& oid,
                    AccessKind kind);

// The registry's mandatory policy while VACM is enabled; reads the store's current state.
class VacmAccessPolicy final : public AccessPolicy {
public:
    explicit VacmAccessPolicy(std::shared_ptr<const VacmStore> store) : store_(std::move(store)) {}
    bool allows(const RequestContext& context, const snmp::Oid& oid,
                AccessKind kind) const override;

private:
    std::shared_ptr<const VacmStore> store_;
};

} // namespace quarvel::agent::vacm
