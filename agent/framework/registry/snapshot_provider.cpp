/*
 * Implements SnapshotProvider's reads as look-ups in the table that table() returns. Each value
 * found is copied out, so a caller holds nothing that points into a table the subclass may later
 * replace.
 */
#include "agent/framework/registry/snapshot_provider.hpp"

namespace quarvel::agent {
namespace {

// A null pointer means the table has no such instance. It becomes an empty optional, which is
// still a successful read, not an error.
std::optional<snmp::Value> copy_of(const snmp::Value* value) {
    return value != nullptr ? std::optional(*value) : std::nullopt;
}

} // namespace

// Takes table() once and copies all of its OIDs, so the list comes from a single table even if the
// subclass publishes a new one during the copy.
ManagedResult<std::vector<snmp::Oid>> SnapshotProvider::instance_oids() const {
    QUARVEL_TRY_ASSIGN(const auto current, table());
    const auto oids = current->oids();
    return std::vector<snmp::Oid>(oids.begin(), oids.end());
}

ManagedResult<std::optional<snmp::Value>> SnapshotProvider::get(const RequestContext&,
                                                                const snmp::Oid& oid) const {
    QUARVEL_TRY_ASSIGN(const auto current, table());
    return copy_of(current->find(oid));
}

// The position is passed through to the table's find, so a caller walking the instance list in
// order skips the search by OID.
ManagedResult<std::optional<snmp::Value>> SnapshotProvider::get_listed(const RequestContext&,
                                                                       const snmp::Oid& oid,
                                                                       std::size_t position) const {
    QUARVEL_TRY_ASSIGN(const auto current, table());
    return copy_of(current->find(oid, position));
}

} // namespace quarvel::agent
