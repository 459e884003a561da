/*
 * Keeps no table of its own: the first table and every later one go into the registration slot,
 * and every read looks at the slot's published table, with instance_oids and get returning the
 * slot's error when published() gives none.
 */
#include "agent/framework/refresh/refreshed_table_provider.hpp"

#include "support/expected.hpp"

namespace quarvel::agent {

RefreshedTableProvider::RefreshedTableProvider(ProviderDescriptor descriptor, SnapshotTable first,
                                               Visibility visible)
    : descriptor_(std::move(descriptor)), visible_(visible) {
    (void)registration_.publish(std::move(first));
}

ManagedResult<void> RefreshedTableProvider::publish(SnapshotTable next) {
    QUARVEL_TRY(registration_.publish(std::move(next)));
    return {};
}

std::shared_ptr<const SnapshotTable> RefreshedTableProvider::published_table() const {
    auto published = registration_.published();
    return published ? std::move(*published) : nullptr;
}

ManagedResult<std::vector<snmp::Oid>> RefreshedTableProvider::instance_oids() const {
    QUARVEL_TRY_ASSIGN(const auto table, registration_.published());
    const auto oids = table->oids();
    return std::vector<snmp::Oid>(oids.begin(), oids.end());
}

ManagedResult<std::optional<snmp::Value>> RefreshedTableProvider::get(const RequestContext& context,
                                                                      const snmp::Oid& oid) const {
    QUARVEL_TRY_ASSIGN(const auto table, registration_.published());
    const auto* value = table->find(oid);
    // An instance the visibility check hides reads as absent, the same as an OID with no instance.
    if (value == nullptr || !serves(context, *value)) {
        return std::nullopt;
    }
    return *value;
}

} // namespace quarvel::agent
