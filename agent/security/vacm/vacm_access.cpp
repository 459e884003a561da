/*
 * Decides whether a request may reach an OID under the VACM state. The ResolvedAccess constructor
 * does the per-request work once: it maps the USM security name to its group, picks the best
 * active access row for the request's context and level, and records for read, write and notify
 * the run of view families sharing each view's name. allows() then only scans that run for the
 * longest active matching family. VacmAccessPolicy::decide pins the store's current state inside
 * the decision so those map iterators stay valid for the whole request.
 */
#include "agent/security/vacm/vacm_access.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "agent/core/row_values.hpp"
#include "agent/security/vacm/vacm_store.hpp"

namespace quarvel::agent::vacm {
namespace {

// USM is security model 3, and access rows with model 0 also qualify for USM requests; 1 and 2 are
// the exact and prefix values of vacmAccessContextMatch.
constexpr std::int32_t usm_model = 3;
constexpr std::int32_t exact_match = 1;
constexpr std::int32_t prefix_match = 2;

// SNMP-VIEW-BASED-ACM-MIB and SNMP-USER-BASED-SM-MIB: the access control and the users it guards.
const snmp::Oid vacm_mib{1, 3, 6, 1, 6, 3, 16};
const snmp::Oid usm_mib{1, 3, 6, 1, 6, 3, 15};

// Community requests may read everything their community allows and write everything but the
// security tables: a cleartext community must not rewrite the access of the SNMPv3 users.
bool community_allowed(const snmp::Oid& oid, AccessKind kind) {
    // Reads and notifications are allowed everywhere; a write is refused only under either MIB.
    return kind != AccessKind::Write || !(oid.starts_with(vacm_mib) || oid.starts_with(usm_mib));
}

std::string_view as_text(const snmp::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool context_qualifies(const AccessKey& key, const AccessRow& row, std::string_view context) {
    if (row.context_match == exact_match) {
        return key.context_prefix == context;
    }
    // Any context_match other than 1 or 2 never qualifies; a prefix row with an empty prefix
    // qualifies for every context.
    return row.context_match == prefix_match && context.starts_with(key.context_prefix);
}

// The ordering of qualifying rows: USM model, exact context, longer prefix, higher level.
auto access_rank(const AccessKey& key, std::string_view context) {
    // Tuples compare left to right, so a model-3 row beats a model-0 row whatever its context or
    // level.
    return std::make_tuple(key.security_model == usm_model, key.context_prefix == context,
                           key.context_prefix.size(), key.security_level);
}

const AccessRow* best_access_row(const VacmState& state, const std::string& group,
                                 std::string_view context, std::int32_t level) {
    const AccessKey* best_key = nullptr;
    const AccessRow* best_row = nullptr;
    for (const auto& [key, row] : state.access) {
        bool qualifies = row.status == RowStatus::active && key.group_name == group &&
                         context_qualifies(key, row, context) &&
                         (key.security_model == 0 || key.security_model == usm_model) &&
                         key.security_level <= level;
        if (qualifies &&
            (best_key == nullptr || access_rank(*best_key, context) < access_rank(key, context))) {
            best_key = &key;
            best_row = &row;
        }
    }
    return best_row;
}

bool family_matches(const snmp::Oid& subtree, const std::vector<bool>& mask, const snmp::Oid& oid) {
    if (subtree.size() > oid.size()) {
        return false;
    }
    auto arcs = subtree.arcs();
    auto object = oid.arcs();
    for (std::size_t i = 0; i < arcs.size(); ++i) {
        bool must_match = i >= mask.size() || mask[i];
        if (must_match && arcs[i] != object[i]) {
            return false;
        }
    }
    return true;
}

const std::string& view_for(const AccessRow& row, AccessKind kind) {
    switch (kind) {
    case AccessKind::Read:
        return row.read_view;
    case AccessKind::Write:
        return row.write_view;
    case AccessKind::Notify:
        break;
    }
    return row.notify_view;
}

} // namespace

ResolvedAccess::ResolvedAccess(const VacmState& state, const RequestContext& context) {
    if (!context.security_name) {
        community_ = true;
        return;
    }
    if (context.security_model != usm_model) {
        return;
    }
    auto mapping = state.security_to_group.find({usm_model, *context.security_name});
    if (mapping == state.security_to_group.end() || mapping->second.status != RowStatus::active ||
        !mapping->second.group_name) {
        return;
    }
    // The level is shifted up by one before comparing with access-key levels, which decode_access
    // limits to 1 through 3; value() requires every named request to carry a level.
    auto level = static_cast<std::int32_t>(context.security_level.value()) + 1;
    const auto* row =
        best_access_row(state, *mapping->second.group_name, as_text(context.context_name), level);
    if (row == nullptr) {
        return;
    }
    auto& views = views_.emplace();
    for (const auto kind : {AccessKind::Read, AccessKind::Write, AccessKind::Notify}) {
        const auto& name = view_for(*row, kind);
        // The families of one view are adjacent, the empty subtree first.
        auto begin = state.view_families.lower_bound({name, snmp::Oid{}});
        auto end = begin;
        while (end != state.view_families.end() && end->first.view_name == name) {
            ++end;
        }
        // An empty view name yields named false, which denies that kind outright.
        views[static_cast<std::size_t>(kind)] = {begin, end, !name.empty()};
    }
}

bool ResolvedAccess::allows(const snmp::Oid& oid, AccessKind kind) const {
    if (community_) {
        return community_allowed(oid, kind);
    }
    if (!views_) {
        return false;
    }
    const auto& view = (*views_)[static_cast<std::size_t>(kind)];
    if (!view.named) {
        return false;
    }
    const ViewFamilyKey* best_key = nullptr;
    const ViewFamilyRow* best_row = nullptr;
    for (auto it = view.begin; it != view.end; ++it) {
        const auto& [key, row] = *it;
        if (row.status != RowStatus::active || !family_matches(key.subtree, row.mask, oid)) {
            continue;
        }
        // Longer subtree wins; among equal lengths the greater arcs.
        if (best_key == nullptr || best_key->subtree.size() < key.subtree.size() ||
            (best_key->subtree.size() == key.subtree.size() && best_key->subtree < key.subtree)) {
            best_key = &key;
            best_row = &row;
        }
    }
    // The best family's type decides, so a longer excluded family overrides a shorter included
    // one; no matching family denies.
    return best_row != nullptr && best_row->included;
}

bool access_allowed(const VacmState& state, const RequestContext& context, const snmp::Oid& oid,
                    AccessKind kind) {
    // Resolves the group and views anew on every call; callers checking many OIDs can keep one
    // ResolvedAccess instead.
    return ResolvedAccess(state, context).allows(oid, kind);
}

std::shared_ptr<const AccessDecision>
VacmAccessPolicy::decide(const RequestContext& context) const {
    // The decision keeps the state its iterators point into.
    struct Decision final : AccessDecision {
        // state is declared before access, so it is initialised first and access is built over the
        // held state.
        Decision(std::shared_ptr<const VacmState> held, const RequestContext& context)
            : state(std::move(held)), access(*state, context) {}
        bool allows(const snmp::Oid& oid, AccessKind kind) const override {
            return access.allows(oid, kind);
        }
        std::shared_ptr<const VacmState> state;
        ResolvedAccess access;
    };
    return std::make_shared<const Decision>(store_->current(), context);
}

} // namespace quarvel::agent::vacm
