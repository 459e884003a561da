/*
 * Resolves the instance OID of a HOST-RESOURCES-MIB scalar by its qualified name, and turns a
 * missing symbol into a schema error carrying the MIB's symbol-not-found message.
 */
#include "agent/host/software/software_scalars.hpp"

#include <string>

#include "agent/framework/table/scalar_instance.hpp"

namespace quarvel::agent::software {

ManagedResult<snmp::Oid> scalar_oid(const mib::MibRegistry& mibs, std::string_view name) {
    auto qualified = "HOST-RESOURCES-MIB::" + std::string(name);
    const auto oid = resolve_scalar_instance(mibs, qualified);
    if (!oid) {
        return std::unexpected(ManagedObjectError::schema(
            mib::MibError::symbol_not_found(std::move(qualified)).message()));
    }
    return *oid;
}

} // namespace quarvel::agent::software
