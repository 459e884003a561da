#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/core/socket_address.hpp"
#include "snmp/pdu.hpp"
#include "snmp/usm_protocols.hpp"

namespace quarvel::agent {

class SnapshotTable;

// What a provider claims: its name and the "MODULE::object" names of its scalars and columns
// (objects) and of the nodes whose readable scalars and columns it claims whole (subtrees).
struct ProviderDescriptor {
    std::string name;
    std::vector<std::string> objects;
    std::vector<std::string> subtrees;

    // Appends `names`, in order, to the subtrees.
    static ProviderDescriptor with_subtrees(ProviderDescriptor descriptor,
                                            std::span<const std::string> names);

    friend bool operator==(const ProviderDescriptor&, const ProviderDescriptor&) = default;
};

// Who asks and how; built per decoded request.
struct RequestContext {
    snmp::Bytes context_name;
    std::optional<std::string> security_name;
    SocketAddress peer;
    snmp::SnmpVersion version = snmp::SnmpVersion::V2c;
    // RFC 3411 security model: 1 SNMPv1, 2 SNMPv2c, 3 USM.
    std::uint32_t security_model = 2;
    // The message's level for SNMPv3; noAuthNoPriv for SNMPv1 and SNMPv2c.
    snmp::SecurityLevel security_level = snmp::SecurityLevel::NoAuthNoPriv;
    bool is_set = false;
};

enum class AccessKind : std::uint8_t { Read = 0, Write = 1, Notify = 2 };

// What one request may reach: resolved once from the request's context, then asked once per
// instance and kind of access.
class AccessDecision {
public:
    virtual ~AccessDecision() = default;
    virtual bool allows(const snmp::Oid& oid, AccessKind kind) const = 0;
    // Whether the request may be served at all for `kind`; one refused here gets no reply. A
    // decision made object by object admits every request.
    virtual bool admits(AccessKind) const { return true; }
};

// Gives each request its access decision. Implementations are called concurrently.
class AccessPolicy {
public:
    virtual ~AccessPolicy() = default;
    virtual std::shared_ptr<const AccessDecision> decide(const RequestContext& context) const = 0;

    // One decision for one instance.
    bool allows(const RequestContext& context, const snmp::Oid& oid, AccessKind kind) const {
        return decide(context)->allows(oid, kind);
    }
};

class AllowAll final : public AccessPolicy {
public:
    // One shared decision for every request: taking it never allocates.
    std::shared_ptr<const AccessDecision> decide(const RequestContext& context) const override;
};

// A validated share of one SET, owned and used by one thread at a time.
class PreparedSet {
public:
    virtual ~PreparedSet() = default;
    // Installs the prepared change.
    virtual ManagedResult<void> commit() = 0;
    // After a successful commit, puts the previous state back.
    virtual ManagedResult<void> undo() = 0;
    // Runs once every prepared set of the request has committed.
    virtual ManagedResult<void> after_commit() { return {}; }
};

// A source of managed objects. Every operation may run concurrently with every other.
class ManagedObjectProvider {
public:
    virtual ~ManagedObjectProvider() = default;
    virtual const ProviderDescriptor& descriptor() const = 0;
    // Every instance served now, in any order, without repeats.
    virtual ManagedResult<std::vector<snmp::Oid>> instance_oids() const = 0;
    // The current value; absent when the instance does not exist.
    virtual ManagedResult<std::optional<snmp::Value>> get(const RequestContext& context,
                                                          const snmp::Oid& oid) const = 0;
    // get() of the instance that stood at `position` in the list instance_oids() last gave the
    // registry. Providers that keep their instances in that order answer without a search; the
    // position is only a hint, since the instances may have changed since.
    virtual ManagedResult<std::optional<snmp::Value>>
    get_listed(const RequestContext& context, const snmp::Oid& oid, std::size_t position) const;
    // A provider whose tables the registry publishes gives its first table here; later ones
    // come through its RegistrationHandle, and reads answer from the table the request's
    // registry snapshot holds, never through get(). Null (the default): the registry lists the
    // instances with instance_oids() and reads each one with get_listed().
    virtual std::shared_ptr<const SnapshotTable> published_table() const { return nullptr; }
    // Whether an instance of a published table holding `value` exists for this request.
    virtual bool serves(const RequestContext&, const snmp::Value&) const { return true; }
    // Prepares this provider's bindings of one SET, in request order. Read-only providers keep
    // this refusal.
    virtual ManagedResult<std::unique_ptr<PreparedSet>>
    prepare_set(const RequestContext& context, std::span<const snmp::VarBind> bindings) const;
};

} // namespace quarvel::agent
