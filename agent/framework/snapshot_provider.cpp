/*
 * Serves listing and GET from the provider's current snapshot table. Each call takes table() once,
 * passes on its error, and then reads only that one table.
 */
#include "agent/framework/snapshot_provider.hpp"

namespace quarvel::agent {

ManagedResult<std::vector<snmp::Oid>> SnapshotProvider::instance_oids() const {
    QUARVEL_TRY_ASSIGN(const auto current, table());
    const auto oids = current->oids();
    return std::vector<snmp::Oid>(oids.begin(), oids.end());
}

ManagedResult<std::optional<snmp::Value>> SnapshotProvider::get(const RequestContext&,
                                                                const snmp::Oid& oid) const {
    QUARVEL_TRY_ASSIGN(const auto current, table());
    const snmp::Value* value = current->find(oid);
    // An OID missing from the table is not an instance: the answer is empty, not an error.
    if (value == nullptr) {
        return std::nullopt;
    }
    return *value;
}

} // namespace quarvel::agent
