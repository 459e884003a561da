/*
 * Gives providers shared defaults: subtree names appended to a descriptor, and a SET refused as
 * not writable.
 */
#include "agent/framework/provider.hpp"

namespace quarvel::agent {

ProviderDescriptor ProviderDescriptor::with_subtrees(ProviderDescriptor descriptor,
                                                     std::span<const std::string> names) {
    // Appended after the subtrees the descriptor already lists, in the order given; repeats are
    // kept.
    descriptor.subtrees.insert(descriptor.subtrees.end(), names.begin(), names.end());
    return descriptor;
}

ManagedResult<std::unique_ptr<PreparedSet>>
ManagedObjectProvider::prepare_set(const RequestContext&, std::span<const snmp::VarBind>) const {
    return std::unexpected(ManagedObjectError::not_writable());
}

} // namespace quarvel::agent
