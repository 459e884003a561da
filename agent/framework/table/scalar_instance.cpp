/*
 * Resolves a scalar's instance OID by name. Exactly one registry node must carry the name, and it
 * must pass the optional requirement checks in ScalarFault order. The result is that node's OID
 * with arc 0 appended.
 */
#include "agent/framework/table/scalar_instance.hpp"

#include "snmp/text.hpp"

namespace quarvel::agent {

namespace {

// An absent access never reads; the text is compared in lower case.
bool reads(const std::optional<std::string>& access) {
    if (!access) {
        return false;
    }
    const auto text = snmp::lower_ascii(*access);
    return text == "read-only" || text == "read-write" || text == "read-create" ||
           text == "accessible-for-notify";
}

std::optional<ScalarFailure> unmet(const mib::MibNodeRef& ref, const ScalarRequirement& required) {
    const auto& node = ref.node();
    // The scalar check runs only for readable_scalar requirements.
    if (required.readable_scalar && !ref.module->tree.is_scalar(ref.index)) {
        return ScalarFailure{ScalarFault::NotScalar};
    }
    if (!node.syntax || !node.syntax->base) {
        return ScalarFailure{ScalarFault::UnresolvedSyntax};
    }
    if (*node.syntax->base != required.base) {
        return ScalarFailure{ScalarFault::WrongSyntax, *node.syntax->base};
    }
    // Without readable_scalar, only the exact text not-accessible fails; an absent access compares
    // unequal to it and passes.
    const bool readable =
        required.readable_scalar ? reads(node.access) : node.access != "not-accessible";
    if (!readable) {
        return ScalarFailure{ScalarFault::NotReadable};
    }
    return std::nullopt;
}

} // namespace

std::expected<snmp::Oid, ScalarFailure>
resolve_scalar_instance(const mib::MibRegistry& mibs, std::string_view name,
                        std::optional<ScalarRequirement> required) {
    const auto nodes = mibs.lookup_name(name);
    if (nodes.size() != 1) {
        return std::unexpected(ScalarFailure{ScalarFault::MissingOrAmbiguous});
    }
    if (required) {
        if (const auto failure = unmet(nodes.front(), *required)) {
            return std::unexpected(*failure);
        }
    }
    const auto& oid = nodes.front().node().oid;
    // The requirement checks run first, so a node that fails one reports that fault even when it
    // has no OID.
    if (!oid) {
        return std::unexpected(ScalarFailure{ScalarFault::NoOid});
    }
    return oid->appended(0);
}

} // namespace quarvel::agent
