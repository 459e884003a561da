#include <atomic>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/extend/extend_instances.hpp"
#include "agent/extend/extend_reads.hpp"
#include "agent/extend/extend_table_provider.hpp"
#include "agent/framework/table/tests/mibs.hpp"

namespace quarvel::agent::extend {
namespace {

constexpr int row_count = 20;

Token token_of(int row) {
    return fmt::format("t{:02}", row);
}

// Counts the instances a walk examines: each candidate is asked once for read access.
struct CountingDecision final : AccessDecision {
    bool allows(const snmp::Oid&, AccessKind kind) const override {
        reads += kind == AccessKind::Read ? 1 : 0;
        return true;
    }
    mutable std::atomic<std::size_t> reads = 0;
};

struct CountingPolicy final : AccessPolicy {
    std::shared_ptr<const AccessDecision> decide(const RequestContext&) const override {
        return decision;
    }
    std::shared_ptr<CountingDecision> decision = std::make_shared<CountingDecision>();
};

// The registry serving the extension rows t00..t19, none of them run yet, with every read
// counted.
class BulkPreview : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<config::ExtendEntryConfig> rows;
        for (int i = 0; i < row_count; ++i) {
            config::ExtendEntryConfig row;
            row.token = token_of(i);
            row.command = "/bin/echo";
            rows.push_back(std::move(row));
        }
        auto created =
            ExtendTableProvider::create(registry.mib(), ExtendSettings{}, rows, {}, nullptr);
        ASSERT_TRUE(created) << created.error();
        ASSERT_TRUE(*created);
        extension.emplace(std::move(**created));
        ASSERT_TRUE(registry.register_provider(extension->provider));
        ASSERT_TRUE(registry.set_mandatory_access_policy(counting));
    }

    ManagedObjectRegistry registry{testing::load_mibs(),
                                   RegistryLimits{10, 100, 1000, 10000, 1000000}};
    std::optional<ExtendTableProvider::Created> extension;
    std::shared_ptr<CountingPolicy> counting = std::make_shared<CountingPolicy>();
};

// Repeaters that all start before the first nsExtendOutput1Line: round k reads the output line of
// the k-th row, and after the output columns of every row the view ends.
TEST_F(BulkPreview, ReadsNoFurtherThanTheAnswerHolds) {
    struct Case {
        const char* name;
        std::size_t repeaters;
        std::size_t max_packet_size;
        // max(max_packet_size / 8, 1) bindings, or the whole walk with its endOfMibView.
        std::size_t answer_bindings;
        // The rows whose output line the answer holds: the first ones.
        int rows_reached;
    };
    const Case cases[] = {
        {"1000 repeaters cut at 4096 bindings", 1000, 32768, 4096, 5},
        {"1000 repeaters cut at 60 bindings", 1000, 484, 60, 1},
        {"one repeater walking to the end of the view", 1, 32768, row_count * 4 + 1, row_count},
    };
    const auto start = output1_entry.appended(column::output_line);
    for (const auto& c : cases) {
        const snmp::Pdu pdu{.varbinds =
                                std::vector(c.repeaters, snmp::VarBind{start, snmp::Value::null()}),
                            .error_status = 0,
                            .error_index = std::numeric_limits<std::int32_t>::max(),
                            .pdu_type = snmp::PduType::GetBulk};
        const RequestContext context;
        const auto snapshot = registry.snapshot(context);
        ASSERT_TRUE(snapshot);
        counting->decision->reads = 0;
        std::set<Token> tokens;
        collect_bulk_preview_tokens(pdu, context, *snapshot, c.max_packet_size, tokens);
        EXPECT_LE(counting->decision->reads, c.answer_bindings) << c.name;
        std::set<Token> reached;
        for (int i = 0; i < c.rows_reached; ++i) {
            reached.insert(token_of(i));
        }
        EXPECT_EQ(tokens, reached) << c.name;
    }
}

} // namespace
} // namespace quarvel::agent::extend
