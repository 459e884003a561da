#pragma once

// The provider of a periodically refreshed group: it claims the group's objects, hands the registry
// the group's first table at registration and every later one its publish step writes. Reads
// answer from the table the registry published: nothing here keeps a table of its own once the
// group is registered.

#include <memory>
#include <optional>
#include <vector>

#include "agent/core/managed_object_error.hpp"
#include "agent/framework/registry/provider.hpp"
#include "agent/framework/registry/registration_slot.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/framework/table/snapshot_table.hpp"

namespace quarvel::agent {

class RefreshedTableProvider final : public ManagedObjectProvider {
public:
    // Whether an instance holding `value` exists for the request `context` describes.
    using Visibility = bool (*)(const RequestContext& context, const snmp::Value& value);

    // Serves `first` until registered, and hands it to the registry then. Without `visible`
    // every published instance exists for every request.
    explicit RefreshedTableProvider(ProviderDescriptor descriptor, SnapshotTable first = {},
                                    Visibility visible = nullptr);

    // The group's registration, once the registry has it.
    void set_registration(RegistrationHandle handle) { registration_.set(std::move(handle)); }
    // Serves `next` from now on. Once registered, the registry checks it (and cuts it to the
    // instance limits) before anyone reads it; when it refuses it, the current table stays and
    // the registry's error is returned. Calls never overlap: one job publishes.
    ManagedResult<void> publish(SnapshotTable next);

    // ManagedObjectProvider: look-ups in the table the registry serves now.
    const ProviderDescriptor& descriptor() const override { return descriptor_; }
    ManagedResult<std::vector<snmp::Oid>> instance_oids() const override;
    ManagedResult<std::optional<snmp::Value>> get(const RequestContext& context,
                                                  const snmp::Oid& oid) const override;
    std::shared_ptr<const SnapshotTable> published_table() const override;
    bool serves(const RequestContext& context, const snmp::Value& value) const override {
        return visible_ == nullptr || visible_(context, value);
    }

private:
    ProviderDescriptor descriptor_;
    Visibility visible_;
    RegistrationSlot registration_;
};

} // namespace quarvel::agent
