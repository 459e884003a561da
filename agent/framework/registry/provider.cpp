/*
 * Supplies the defaults of the provider interfaces. A read by list position falls back to `get()`,
 * and SETs are refused as not writable. `AllowAll` gives every request one shared decision that
 * allows everything.
 */
#include "agent/framework/registry/provider.hpp"

namespace quarvel::agent {

ProviderDescriptor ProviderDescriptor::with_subtrees(ProviderDescriptor descriptor,
                                                     std::span<const std::string> names) {
    descriptor.subtrees.insert(descriptor.subtrees.end(), names.begin(), names.end());
    return descriptor;
}

namespace {

struct AllowEverything final : AccessDecision {
    bool allows(const snmp::Oid&, AccessKind) const override { return true; }
};

} // namespace

std::shared_ptr<const AccessDecision> AllowAll::decide(const RequestContext&) const {
    // Built once on the first call, with thread-safe static initialisation. Every request then
    // shares it, so later calls never allocate.
    static const auto everything = std::make_shared<const AllowEverything>();
    return everything;
}

ManagedResult<std::optional<snmp::Value>>
ManagedObjectProvider::get_listed(const RequestContext& context, const snmp::Oid& oid,
                                  std::size_t) const {
    // The position hint is ignored; the default looks the instance up by OID.
    return get(context, oid);
}

ManagedResult<std::unique_ptr<PreparedSet>>
ManagedObjectProvider::prepare_set(const RequestContext&, std::span<const snmp::VarBind>) const {
    return std::unexpected(ManagedObjectError::not_writable());
}

} // namespace quarvel::agent
