#pragma once

// The VACM access decision (RFC 3415): group of the USM user, best access row for the context and
// level, then the longest matching view family.

#include <array>
#include <map>
#include <memory>
#include <optional>

#include "agent/framework/registry/provider.hpp"
#include "agent/security/vacm/vacm_state.hpp"
#include "snmp/oid.hpp"

namespace quarvel::agent::vacm {

class VacmStore;

// The access of one request under one state: the group, the access row and its three views are
// resolved once, each OID then costs one look-up among the families of one view. `state` must
// outlive it. Requests without a security name (SNMPv1, SNMPv2c), which the caller has already
// admitted, are allowed everything but writing SNMP-VIEW-BASED-ACM-MIB and SNMP-USER-BASED-SM-MIB
// objects.
class ResolvedAccess {
public:
    ResolvedAccess(const VacmState& state, const RequestContext& context);
    bool allows(const snmp::Oid& oid, AccessKind kind) const;

private:
    using Families = std::map<ViewFamilyKey, ViewFamilyRow>::const_iterator;
    // The families of one view; empty when the view is not set. No default member initialisers:
    // clang then rejects std::optional<std::array<View, 3>>::emplace(), which value-initialises.
    struct View {
        Families begin;
        Families end;
        bool named;
    };

    bool community_ = false;
    // Indexed by AccessKind; none when the request has no access row.
    std::optional<std::array<View, 3>> views_;
};

// True when `state` lets the request reach `oid` with `kind`.
bool access_allowed(const VacmState& state, const RequestContext& context, const snmp::Oid& oid,
                    AccessKind kind);

// The registry's mandatory policy while VACM is enabled: each request decides on the store's
// state current when it starts.
class VacmAccessPolicy final : public AccessPolicy {
public:
    explicit VacmAccessPolicy(std::shared_ptr<const VacmStore> store) : store_(std::move(store)) {}
    std::shared_ptr<const AccessDecision> decide(const RequestContext& context) const override;

private:
    std::shared_ptr<const VacmStore> store_;
};

} // namespace quarvel::agent::vacm
