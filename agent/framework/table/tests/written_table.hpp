#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent/framework/table/snapshot_table.hpp"

namespace quarvel::agent::testing {

// A table of `instances` (pairs of OID and value, in any order; a repeated OID keeps its first
// value) written in `layout`; empty, with a test failure, when the writer refuses them.
template <typename Instances>
SnapshotTable written(std::shared_ptr<const InstanceLayout> layout, const Instances& instances) {
    SnapshotTable::Writer writer(std::move(layout));
    for (const auto& [oid, value] : instances) {
        writer.add(oid, value);
    }
    auto table = std::move(writer).build();
    EXPECT_TRUE(table) << table.error().to_string();
    return table ? std::move(*table) : SnapshotTable();
}

// written() over a layout of `claims`.
template <typename Instances>
SnapshotTable written(std::vector<ObjectClaim> claims, const Instances& instances) {
    return written(std::make_shared<const InstanceLayout>(std::move(claims)), instances);
}

} // namespace quarvel::agent::testing
