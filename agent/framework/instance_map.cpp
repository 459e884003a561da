#include "agent/framework/instance_map.hpp"

namespace quarvel::agent {

ManagedResult<std::vector<snmp::Oid>> instance_oids(ManagedResult<InstanceMap> built) {
    if (!built) {
        return std::unexpected(std::move(built.error()));
    }
    std::vector<snmp::Oid> oids;
    oids.reserve(built->size());
    for (auto& [oid, value] : *built) {
        oids.push_back(oid);
    }
    return oids;
}

ManagedResult<std::optional<snmp::Value>> instance_value(ManagedResult<InstanceMap> built,
                                                         const snmp::Oid& oid) {
    if (!built) {
        return std::unexpected(std::move(built.error()));
    }
    const auto found = built->find(oid);
    if (found == built->end()) {
        return std::nullopt;
    }
    return std::move(found->second);
}

} // namespace quarvel::agent
