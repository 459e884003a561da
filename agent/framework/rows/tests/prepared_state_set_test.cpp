// A prepared SET over a store stamped by a generation that other writers advance too: commit
// checks the generation, installs, persists and rolls back; undo puts the previous rows back.

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "agent/framework/rows/prepared_state_set.hpp"
#include "agent/framework/rows/row_store.hpp"

namespace quarvel::agent {
namespace {

struct GenerationState {
    std::uint64_t generation = 0;
    std::map<std::string, int> rows;
    friend bool operator==(const GenerationState&, const GenerationState&) = default;
};

class GenerationStore : public RowStore<GenerationState, &GenerationState::generation> {
public:
    using RowStore::RowStore;

    // Records what would be written; refuses while `refuse_writes` is set.
    static ManagedResult<void> persist_state(const std::shared_ptr<config::AgentConfigFile>&,
                                             const GenerationState& state) {
        if (refuse_writes) {
            return std::unexpected(ManagedObjectError::resource_unavailable());
        }
        written = state.rows;
        return {};
    }

    static inline bool refuse_writes = false;
    static inline std::optional<std::map<std::string, int>> written;
};

using Prepared = PreparedStateSet<GenerationStore, GenerationState>;

struct CommitCase {
    const char* name;
    // Another writer advances the generation between prepare and commit.
    bool advanced_meanwhile;
    bool refuse_writes;
    // The outcome: the error kind, none for success; the rows and generation afterwards.
    std::optional<ManagedObjectError::Kind> error;
    std::map<std::string, int> rows;
    std::uint64_t generation;
    std::optional<std::map<std::string, int>> written;
};

TEST(PreparedStateSet, CommitChecksTheStampPersistsAndRollsBack) {
    const std::map<std::string, int> before{{"a", 1}};
    const std::map<std::string, int> after{{"a", 1}, {"b", 2}};
    const CommitCase cases[] = {
        {"installed and written", false, false, std::nullopt, after, 6, after},
        {"stale generation", true, false, ManagedObjectError::Kind::ResourceUnavailable, before, 6,
         std::nullopt},
        {"unwritable block", false, true, ManagedObjectError::Kind::ResourceUnavailable, before, 7,
         std::nullopt},
    };
    for (const auto& c : cases) {
        GenerationStore::refuse_writes = c.refuse_writes;
        GenerationStore::written.reset();
        auto store = std::make_shared<GenerationStore>(GenerationState{5, before}, nullptr);
        Prepared prepared(store, *store->current(), GenerationState{0, after});
        if (c.advanced_meanwhile) {
            const support::MutexLock lock(store->commit_lock());
            store->replace_state(GenerationState{6, before});
        }
        const auto committed = prepared.commit();
        EXPECT_EQ(committed ? std::nullopt : std::optional(committed.error().kind()), c.error)
            << c.name;
        EXPECT_EQ(store->current()->rows, c.rows) << c.name;
        EXPECT_EQ(store->current()->generation, c.generation) << c.name;
        EXPECT_EQ(GenerationStore::written, c.written) << c.name;
    }
    GenerationStore::refuse_writes = false;
}

TEST(PreparedStateSet, UndoWritesAndInstallsThePreviousRows) {
    GenerationStore::refuse_writes = false;
    const std::map<std::string, int> before{{"a", 1}};
    auto store = std::make_shared<GenerationStore>(GenerationState{0, before}, nullptr);
    Prepared prepared(store, *store->current(), GenerationState{0, {}});
    ASSERT_TRUE(prepared.commit());
    EXPECT_TRUE(store->current()->rows.empty());
    ASSERT_TRUE(prepared.undo());
    EXPECT_EQ(GenerationStore::written, before);
    EXPECT_EQ(*store->current(), (GenerationState{2, before}));
    // Undone once: a second undo changes nothing.
    ASSERT_TRUE(prepared.undo());
    EXPECT_EQ(store->current()->generation, 2U);
}

} // namespace
} // namespace quarvel::agent
