/*
 * Turns a built instance map into either its OIDs in map order or one instance's value; a failed
 * build returns its error instead.
 */
#include "agent/framework/instance_map.hpp"

#include "support/expected.hpp"

namespace quarvel::agent {

ManagedResult<std::vector<snmp::Oid>> instance_oids(ManagedResult<InstanceMap> built) {
    QUARVEL_TRY_ASSIGN(const auto instances, std::move(built));
    std::vector<snmp::Oid> oids;
    oids.reserve(instances.size());
    for (const auto& [oid, value] : instances) {
        oids.push_back(oid);
    }
    return oids;
}

ManagedResult<std::optional<snmp::Value>> instance_value(ManagedResult<InstanceMap> built,
                                                         const snmp::Oid& oid) {
    QUARVEL_TRY_ASSIGN(auto instances, std::move(built));
    const auto found = instances.find(oid);
    if (found == instances.end()) {
        return std::nullopt;
    }
    // The map was taken by value, so the found value is moved out rather than copied.
    return std::move(found->second);
}

} // namespace quarvel::agent
