// GET and GETNEXT through a snapshot of 250,000 registered instances, computed by the provider,
// looked up in its snapshot table or read from the table the registry publishes for it;
// refresh_instances of a provider with 100,000 of them, and the publication of a 100,000-instance
// table whose rows changed.
// Reports time per operation, allocations per operation and the process's peak resident memory.
#include <algorithm>
#include <random>
#include <span>
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/registry.hpp"
#include "agent/framework/registry/snapshot_provider.hpp"
#include "agent/framework/table/table_rows.hpp"
#include "bench/support/alloc_counter.hpp"

namespace {

using namespace quarvel;
using agent::ManagedResult;
using snmp::Oid;

// Every table has five columns, so its instance count is five times its rows: 30,000 rows give
// 150,000 instances, 20,000 give 100,000 and 50,000 give 250,000.
constexpr std::uint32_t columns = 5;

// One table of `columns` Integer-indexed columns with `rows` rows, every value an INTEGER.
class Rows final : public agent::ManagedObjectProvider {
public:
    Rows(std::string name, Oid table, std::uint32_t rows)
        : descriptor_{std::move(name), {"BENCH::object"}, {}}, table_(std::move(table)),
          rows_(rows) {}

    // One claim per column, at table.1.c, all sharing one Integer32 syntax and one Integer index.
    // For example, column 3 of 1.3.6.1.4.1.99.1 claims 1.3.6.1.4.1.99.1.1.3.
    std::vector<agent::ObjectClaim> claims() const {
        auto syntax = std::make_shared<mib::Syntax>();
        syntax->type_text = "Integer32";
        syntax->base = mib::BaseSyntax::Integer;
        auto indexes = std::make_shared<std::vector<agent::table::TableIndex>>(
            1, agent::table::TableIndex{"index", *syntax, false, mib::BaseSyntax::Integer});
        std::vector<agent::ObjectClaim> out;
        for (std::uint32_t c = 1; c <= columns; ++c) {
            out.push_back({table_.appended({1, c}), syntax, indexes, false, false});
        }
        return out;
    }
    // The rows written in the layout of their claims, as providers write theirs: every value is
    // its row number plus `shift`.
    agent::SnapshotTable table(std::int32_t shift) const {
        // The column OIDs are taken in the layout's own order and bound to it. The dereference of
        // bind's result assumes the binding succeeded.
        const auto layout = std::make_shared<const agent::InstanceLayout>(claims());
        std::vector<Oid> column_oids;
        for (const auto& claim : layout->claims()) {
            column_oids.push_back(claim.oid);
        }
        auto writer_rows = *agent::TableRows::bind(*layout, column_oids);
        agent::SnapshotTable::Writer out(layout);
        std::vector<snmp::Value> cells(columns);
        // Row r is written with index r and five equal cells. For example, row 7 with shift 2
        // holds 9 in every column.
        for (std::uint32_t r = 1; r <= rows_; ++r) {
            std::ranges::fill(cells, snmp::Value::integer(static_cast<std::int32_t>(r) + shift));
            writer_rows.add(out, std::span(&r, 1), std::span(cells));
        }
        return *std::move(out).build();
    }
    // Appends entry 1, the column and the row. For example, instance(2, 5) of table
    // 1.3.6.1.4.1.99.1 is 1.3.6.1.4.1.99.1.1.2.5.
    Oid instance(std::uint32_t column, std::uint32_t row) const {
        return table_.appended({1, column, row});
    }

    const agent::ProviderDescriptor& descriptor() const override { return descriptor_; }
    // Lists instances column by column, all rows of column 1 first. The vector is reserved up
    // front; 30,000 rows give 150,000 OIDs.
    ManagedResult<std::vector<Oid>> instance_oids() const override {
        std::vector<Oid> out;
        out.reserve(std::size_t{columns} * rows_);
        for (std::uint32_t c = 1; c <= columns; ++c) {
            for (std::uint32_t r = 1; r <= rows_; ++r) {
                out.push_back(instance(c, r));
            }
        }
        return out;
    }
    // Nothing is looked up: any OID is answered with its last arc, which for an instance is its
    // row number. This matches what table(0) stores.
    ManagedResult<std::optional<snmp::Value>> get(const agent::RequestContext&,
                                                  const Oid& oid) const override {
        return snmp::Value::integer(static_cast<std::int32_t>(oid.back()));
    }

private:
    agent::ProviderDescriptor descriptor_;
    Oid table_;
    std::uint32_t rows_;
};

// The same table served from one snapshot table built up front.
class TableRows final : public agent::SnapshotProvider {
public:
    // Builds table(0) once, at construction, and hands out the same shared table on every call.
    explicit TableRows(const Rows& rows)
        : descriptor_(rows.descriptor()),
          table_(std::make_shared<const agent::SnapshotTable>(rows.table(0))) {}
    const agent::ProviderDescriptor& descriptor() const override { return descriptor_; }
    ManagedResult<std::shared_ptr<const agent::SnapshotTable>> table() const override {
        return table_;
    }

private:
    agent::ProviderDescriptor descriptor_;
    std::shared_ptr<const agent::SnapshotTable> table_;
};

// The same table published whole through the registry, as refreshed groups publish theirs.
class PublishedRows final : public agent::ManagedObjectProvider {
public:
    // Reports no instances and answers no get itself. Its rows reach readers only through
    // published_table, which returns the table built at construction.
    explicit PublishedRows(const Rows& rows)
        : descriptor_(rows.descriptor()),
          table_(std::make_shared<const agent::SnapshotTable>(rows.table(0))) {}

    const agent::ProviderDescriptor& descriptor() const override { return descriptor_; }
    ManagedResult<std::vector<Oid>> instance_oids() const override { return std::vector<Oid>{}; }
    ManagedResult<std::optional<snmp::Value>> get(const agent::RequestContext&,
                                                  const Oid&) const override {
        return std::nullopt;
    }
    std::shared_ptr<const agent::SnapshotTable> published_table() const override { return table_; }

private:
    agent::ProviderDescriptor descriptor_;
    std::shared_ptr<const agent::SnapshotTable> table_;
};

// The constructor body runs after every member is built, so the registry and both providers
// already exist when they are registered. The handles are optional because they only get a value
// here.
struct Fixture {
    Fixture() {
        large_handle.emplace(*registry.register_claims(large, large->claims()));
        refreshed_handle.emplace(*registry.register_claims(refreshed, refreshed->claims()));
    }
    agent::ManagedObjectRegistry registry{mib::MibRegistry{},
                                          agent::RegistryLimits{10, 100, 200000, 300000, 1000}};
    // 150,000 + 100,000 instances.
    std::shared_ptr<Rows> large =
        std::make_shared<Rows>("large", Oid{1, 3, 6, 1, 4, 1, 99, 1}, 30000);
    std::shared_ptr<Rows> refreshed =
        std::make_shared<Rows>("refreshed", Oid{1, 3, 6, 1, 4, 1, 99, 2}, 20000);
    std::optional<agent::RegistrationHandle> large_handle;
    std::optional<agent::RegistrationHandle> refreshed_handle;
    // Lets the shared GET helpers draw their targets from the large table only. The refreshed
    // provider is never queried.
    const Rows& rows_of() const { return *large; }
};

// A function-local static built on first use. BM_SnapshotGet, BM_SnapshotGetNext and
// BM_RefreshInstances all call it before their timed loops, so its setup is never timed.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// 250,000 instances in one table: a provider's snapshot table (TableRows) or the table the
// registry publishes (PublishedRows).
template <typename Provider>
struct TableFixture {
    // The arc keeps each fixture's table apart: 3 for TableRows and 4 for PublishedRows. 50,000
    // rows give 250,000 instances, and the claims come from `rows` because these providers make
    // none.
    explicit TableFixture(std::uint32_t arc)
        : rows("table", Oid{1, 3, 6, 1, 4, 1, 99, arc}, 50000) {
        handle.emplace(*registry.register_claims(table, rows.claims()));
    }
    agent::ManagedObjectRegistry registry{mib::MibRegistry{},
                                          agent::RegistryLimits{10, 100, 300000, 300000, 1000}};
    Rows rows;
    // `table` is declared after `rows` and built from it. Declaring them in the other order would
    // build it from an unconstructed member.
    std::shared_ptr<Provider> table = std::make_shared<Provider>(rows);
    std::optional<agent::RegistrationHandle> handle;
    const Rows& rows_of() const { return rows; }
};

TableFixture<TableRows>& table_fixture() {
    static TableFixture<TableRows> f(3);
    return f;
}

TableFixture<PublishedRows>& published_fixture() {
    static TableFixture<PublishedRows> f(4);
    return f;
}

// Allocations since `allocations_before` are averaged over the iterations. The RSS counter is the
// whole process's peak, so it includes earlier benchmarks.
void report(benchmark::State& state, std::uint64_t allocations_before) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(bench::allocations() - allocations_before),
                           benchmark::Counter::kAvgIterations);
}

// 1024 targets from a fixed seed, with column 1 to 5 and row 1 to `rows`, so every target names an
// existing instance. Each iteration takes a fresh snapshot, so the snapshot's cost is timed too.
template <typename F>
void snapshot_get(benchmark::State& state, F& f, std::uint32_t rows) {
    const agent::RequestContext context;
    std::mt19937 random(1);
    std::vector<Oid> targets;
    for (int i = 0; i < 1024; ++i) {
        targets.push_back(f.rows_of().instance(1 + random() % columns, 1 + random() % rows));
    }
    std::size_t i = 0;
    const auto before = bench::allocations();
    for (auto _ : state) {
        const auto snapshot = *f.registry.snapshot(context);
        benchmark::DoNotOptimize(snapshot.get(context, targets[i++ % targets.size()]));
    }
    report(state, before);
}

template <typename F>
void snapshot_get_next(benchmark::State& state, F& f, std::uint32_t rows) {
    const agent::RequestContext context;
    std::mt19937 random(2);
    std::vector<Oid> targets;
    for (int i = 0; i < 1024; ++i) {
        // Rows are drawn from 0 to rows - 1. Row 0 names no instance, so GETNEXT starts before
        // that column's row 1, and every start has a successor in its own column.
        targets.push_back(f.rows_of().instance(1 + random() % columns, random() % rows));
    }
    std::size_t i = 0;
    const auto before = bench::allocations();
    for (auto _ : state) {
        const auto snapshot = *f.registry.snapshot(context);
        // Each request starts from a full budget equal to the snapshot's traversal candidate
        // limit.
        std::size_t budget = snapshot.traversal_candidate_limit();
        benchmark::DoNotOptimize(
            snapshot.get_next_with_budget(context, targets[i++ % targets.size()], budget));
    }
    report(state, before);
}

void BM_SnapshotGet(benchmark::State& state) {
    snapshot_get(state, fixture(), 30000);
}
BENCHMARK(BM_SnapshotGet);

void BM_SnapshotGetNext(benchmark::State& state) {
    snapshot_get_next(state, fixture(), 30000);
}
BENCHMARK(BM_SnapshotGetNext);

void BM_TableGet(benchmark::State& state) {
    snapshot_get(state, table_fixture(), 50000);
}
BENCHMARK(BM_TableGet);

void BM_TableGetNext(benchmark::State& state) {
    snapshot_get_next(state, table_fixture(), 50000);
}
BENCHMARK(BM_TableGetNext);

void BM_PublishedGet(benchmark::State& state) {
    snapshot_get(state, published_fixture(), 50000);
}
BENCHMARK(BM_PublishedGet);

void BM_PublishedGetNext(benchmark::State& state) {
    snapshot_get_next(state, published_fixture(), 50000);
}
BENCHMARK(BM_PublishedGetNext);

// A refresh of 100,000 instances whose rows changed: the table built as providers build theirs,
// then published (checked, installed). Rows alternate between 20,000 and 19,999.
void BM_PublishChangedRows(benchmark::State& state) {
    agent::ManagedObjectRegistry registry{mib::MibRegistry{},
                                          agent::RegistryLimits{10, 100, 200000, 300000, 1000}};
    const Rows rows("changing", Oid{1, 3, 6, 1, 4, 1, 99, 5}, 20000);
    const Rows fewer("changing", Oid{1, 3, 6, 1, 4, 1, 99, 5}, 19999);
    const auto provider = std::make_shared<PublishedRows>(rows);
    // The provider is registered with the claims of the 20,000-row table, and the dereference
    // assumes registration succeeded.
    auto handle = *registry.register_claims(provider, rows.claims());
    std::int32_t shift = 0;
    const auto before = bench::allocations();
    for (auto _ : state) {
        ++shift;
        if (!handle.publish((shift % 2 == 0 ? rows : fewer).table(shift))) {
            state.SkipWithError("publish failed");
        }
    }
    report(state, before);
}
BENCHMARK(BM_PublishChangedRows)->Unit(benchmark::kMillisecond);

// Runs refresh_instances again on the shared fixture's 20,000-row provider, which has 100,000
// instances. A failure marks the benchmark as errored but does not stop the loop.
void BM_RefreshInstances(benchmark::State& state) {
    auto& f = fixture();
    const auto before = bench::allocations();
    for (auto _ : state) {
        if (!f.refreshed_handle->refresh_instances()) {
            state.SkipWithError("refresh failed");
        }
    }
    report(state, before);
}
BENCHMARK(BM_RefreshInstances)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
