#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "agent/framework/refresh/refreshed_table_provider.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/framework/registry/tests/fake_provider.hpp"
#include "agent/framework/table/tests/written_table.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::testing {

// One Integer column of a test table.
inline const snmp::Oid refreshed_column{1, 3, 6, 1, 4, 1, 99999, 1, 1, 2};

struct Row {
    std::uint32_t index;
    std::int32_t value;
};

// The claims of the group.
inline std::vector<ObjectClaim> refreshed_claims() {
    return {column(refreshed_column, make_syntax(mib::BaseSyntax::Integer, "Integer32"))};
}

// The instances of `rows` in the test column.
inline std::vector<std::pair<snmp::Oid, snmp::Value>> row_instances(std::span<const Row> rows) {
    std::vector<std::pair<snmp::Oid, snmp::Value>> out;
    for (const auto& row : rows) {
        out.emplace_back(refreshed_column.appended(row.index), snmp::Value::integer(row.value));
    }
    return out;
}

inline SnapshotTable rows(std::span<const Row> rows) {
    return written(refreshed_claims(), row_instances(rows));
}

// A group served through the kit's provider of refreshed tables, registered for the claims the
// test gives; counts how often the registry reads its instances.
class RefreshedGroup final : public ManagedObjectProvider {
public:
    explicit RefreshedGroup(SnapshotTable initial, std::string name = "refreshed")
        : tables({std::move(name), {"TEST::column"}, {}}, std::move(initial)) {}

    // Registers the group for the test column and hands its tables their registration.
    ManagedResult<void> register_with(ManagedObjectRegistry& registry,
                                      const std::shared_ptr<RefreshedGroup>& self) {
        QUARVEL_TRY_ASSIGN(auto handle, registry.register_claims(self, refreshed_claims()));
        tables.set_registration(std::move(handle));
        instance_reads = 0;
        return {};
    }

    // ManagedObjectProvider
    const ProviderDescriptor& descriptor() const override { return tables.descriptor(); }
    ManagedResult<std::vector<snmp::Oid>> instance_oids() const override {
        ++instance_reads;
        return tables.instance_oids();
    }
    ManagedResult<std::optional<snmp::Value>> get(const RequestContext& context,
                                                  const snmp::Oid& oid) const override {
        return tables.get(context, oid);
    }
    std::shared_ptr<const SnapshotTable> published_table() const override {
        return tables.published_table();
    }

    RefreshedTableProvider tables;
    mutable std::atomic<int> instance_reads = 0;
};

} // namespace quarvel::agent::testing
