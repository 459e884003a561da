#pragma once

// The provider half of a periodically refreshed group: it serves the table the group's refresh
// job publishes last, and takes the registration the job hands over.

#include <memory>
#include <utility>

#include "agent/framework/refresh/refreshed_table.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/framework/registry/snapshot_provider.hpp"

namespace quarvel::agent {

class RefreshedTableProvider : public SnapshotProvider {
public:
    // The group's registration, once the registry has it.
    void set_registration(RegistrationHandle handle) { table_.set_registration(std::move(handle)); }

    // ManagedObjectProvider
    const ProviderDescriptor& descriptor() const final { return descriptor_; }
    std::shared_ptr<const SnapshotTable> published_table() const final { return table_.current(); }
    // SnapshotProvider
    ManagedResult<std::shared_ptr<const SnapshotTable>> table() const final {
        return table_.current();
    }

protected:
    explicit RefreshedTableProvider(ProviderDescriptor descriptor, SnapshotTable initial = {})
        : descriptor_(std::move(descriptor)), table_(std::move(initial)) {}

    // Serves `next` once the registry accepts it; a refused table changes nothing.
    ManagedResult<void> publish_table(SnapshotTable next) {
        return table_.publish(std::move(next));
    }

private:
    ProviderDescriptor descriptor_;
    RefreshedTable table_;
};

} // namespace quarvel::agent
