#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/extend/extend_instances.hpp"
#include "agent/extend/extend_reads.hpp"
#include "agent/extend/extend_set.hpp"
#include "agent/framework/registry/index_snapshot.hpp"

namespace quarvel::agent::extend {
namespace {

constexpr int row_count = 32;
// The row whose output the GET reads.
constexpr int read_row = 7;

// In byte order as in row order.
Token token_of(int row) {
    return fmt::format("r{:02}", row);
}

// Active run-on-read rows r00..r31 that SETs may change, all expired (cache time 0).
std::shared_ptr<ExtendStore> expired_store() {
    ExtendState state;
    for (int i = 0; i < row_count; ++i) {
        ExtendRow row;
        row.token = token_of(i);
        row.command = "/bin/true";
        row.cache_time = 0;
        row.status = RowStatus::active;
        row.storage_type = StorageType::volatile_storage;
        row.epoch = static_cast<std::uint64_t>(i) + 1;
        state.rows.emplace(row.token, std::move(row));
    }
    auto [sender, receiver] = runtime::make_bounded_queue<Token>(1);
    ExtendSettings settings;
    settings.max_entries = row_count;
    return std::make_shared<ExtendStore>(std::move(state), nullptr, settings, std::move(sender));
}

// Stores a new output into the row, as a finished run does.
void store_run(ExtendStore& store, const Token& token, std::uint64_t run) {
    const auto state = store.current();
    const auto& row = state->rows.at(token);
    ExtendOutput output;
    output.lines = {snmp::Bytes(40, 'a'), snmp::Bytes(40, 'b')};
    output.generation = row.output.generation + 1;
    output.result = static_cast<std::int32_t>(run % 100);
    output.updated_at = Clock::now();
    store.store_output(token, row.epoch, row.output.generation, std::move(output));
}

// Changes the row's arguments by SET, which gives it a new definition and an empty output.
bool set_args(const std::shared_ptr<ExtendStore>& store, const Token& token, std::uint64_t run) {
    const std::vector bindings{snmp::VarBind{indexed_oid(config_entry, column::args, token),
                                             snmp::Value::octet_string(std::to_string(run))}};
    auto prepared = prepare_extend_set(store, bindings);
    return prepared && (*prepared)->commit().has_value();
}

struct ScanCase {
    const char* name;
    snmp::PduType type;
    snmp::Oid oid;
    // Every row for a walk of the lines; otherwise the row of the GET.
    bool every_row;
};

// GET of one row's output scans the rows for expired output; GETNEXT below the lines also
// collects every run-on-read row.
const ScanCase scan_cases[] = {
    {"GetOfOneOutput", snmp::PduType::Get,
     indexed_oid(output1_entry, column::output_line, token_of(read_row)), false},
    {"GetNextBelowTheLines", snmp::PduType::GetNext, output2_table, true},
};

// Reads that scan the rows while another thread stores run outputs and commits SETs in turn, each
// of which replaces the state the reads scan: every read finds exactly the rows due, and no read
// touches a state after it was released. One writer does both, as a SET prepared before an output
// landed is refused at commit, and a writer of outputs alone on another core could refuse them all.
TEST(ExtendReadsConcurrency, ReadsScanWholeStatesWhileOutputsAndSetsReplaceThem) {
    for (const auto& c : scan_cases) {
        const auto store = expired_store();
        std::vector<Token> expected;
        for (int i = 0; i < row_count; ++i) {
            if (c.every_row || i == read_row) {
                expected.push_back(token_of(i));
            }
        }
        const snmp::Pdu pdu{.varbinds = {{c.oid, snmp::Value::null()}}, .pdu_type = c.type};
        const AgentIndexSnapshot snapshot(std::make_shared<const RegistryState>(), RequestContext{},
                                          1000);
        std::atomic<bool> stop = false;
        std::atomic<int> wrong = 0;
        std::atomic<std::uint64_t> commits = 0;
        std::vector<std::jthread> readers;
        for (int r = 0; r < 3; ++r) {
            readers.emplace_back([&] {
                // Until a SET has replaced the state too, however late the writer starts.
                for (int read = 0; read < 3000 || commits == 0; ++read) {
                    if (tokens_to_run(*store, pdu, RequestContext{}, snapshot, 32768) != expected) {
                        ++wrong;
                    }
                }
            });
        }
        std::jthread writer([&] {
            for (std::uint64_t run = 0; !stop; ++run) {
                const auto token = token_of(static_cast<int>(run % row_count));
                store_run(*store, token, run);
                commits += set_args(store, token, run);
            }
        });
        readers.clear();
        stop = true;
        writer.join();
        EXPECT_EQ(wrong, 0) << c.name;
        EXPECT_GT(commits, 0u) << c.name;
    }
}

} // namespace
} // namespace quarvel::agent::extend
