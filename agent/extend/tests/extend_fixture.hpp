/*
 * Builds an ExtendStore for SET tests from one configured row "perm" and one managed run-on-set
 * row "m". The store can be backed by a fresh configuration file in a temporary directory, or by
 * none. The fixture keeps the receiving end of the trigger queue. set() follows the whole SET
 * path: prepare, then commit, then after_commit, stopping at the first error. row() reads the
 * store's current state, so it reflects each commit.
 */
#pragma once

// An extension store over a small configuration: the permanent row "perm" and the managed
// run-on-set row "m", backed by a fresh configuration file or by none.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "agent/core/tests/temp_dir.hpp"
#include "agent/extend/extend_instances.hpp"
#include "agent/extend/extend_set.hpp"
#include "agent/extend/extend_store.hpp"
#include "support/expected.hpp"

namespace quarvel::agent::extend::fixture {

// A minimal agent file, written fresh for each file-backed fixture.
inline const std::string plain_file = "<SnmpAgent>\n  <properties />\n</SnmpAgent>\n";

// A SET binding for one column of the config row `token`, carrying an INTEGER; text() does the
// same with an OCTET STRING.
inline snmp::VarBind integer(std::uint32_t column, std::string_view token, std::int32_t value) {
    return {indexed_oid(config_entry, column, Token(token)), snmp::Value::integer(value)};
}

inline snmp::VarBind text(std::uint32_t column, std::string_view token, std::string_view value) {
    return {indexed_oid(config_entry, column, Token(token)), snmp::Value::octet_string(value)};
}

// Only the entry cap differs from the ExtendSettings defaults.
inline ExtendSettings settings(std::size_t max_entries) {
    ExtendSettings settings;
    settings.max_entries = max_entries;
    return settings;
}

struct Fixture {
    // max_entries is both the row limit given to initial_state and the capacity of the trigger
    // queue.
    explicit Fixture(bool file_backed, std::size_t max_entries = 8) {
        config::ExtendEntryConfig permanent;
        permanent.token = "perm";
        permanent.command = "/bin/echo";
        permanent.args = "permanent";
        config::PersistedExtendEntry managed;
        managed.entry.token = "m";
        managed.entry.command = "/bin/echo";
        managed.entry.args = "managed";
        managed.entry.run_type = config::ExtendRunType::RunOnSet;
        managed.storage_type = 3;
        managed.row_status = 1;
        const std::vector configured{permanent};
        const std::vector managed_rows{managed};
        auto state = ExtendStore::initial_state(configured, managed_rows, max_entries);
        EXPECT_TRUE(state) << state.error();
        auto [sender, receiver] = runtime::make_bounded_queue<Token>(max_entries);
        // When file_backed is false, the store gets no configuration file.
        store = std::make_shared<ExtendStore>(
            std::move(*state),
            file_backed ? config::AgentConfigFile::create(dir.write("agent.xml", plain_file))
                        : nullptr,
            settings(max_entries), std::move(sender));
        triggers.emplace(std::move(receiver));
    }

    ManagedResult<std::unique_ptr<PreparedExtendSet>> prepare(std::vector<snmp::VarBind> bindings) {
        return prepare_extend_set(store, bindings);
    }
    // Commits only after a successful prepare, and runs after_commit only after a successful
    // commit.
    ManagedResult<void> set(std::vector<snmp::VarBind> bindings) {
        QUARVEL_TRY_ASSIGN(auto prepared, prepare(std::move(bindings)));
        QUARVEL_TRY(prepared->commit());
        return prepared->after_commit();
    }
    // Copies the row out of the current state snapshot, or returns nothing when the token is
    // absent.
    std::optional<ExtendRow> row(std::string_view token) const {
        const auto state = store->current();
        const auto found = state->rows.find(Token(token));
        return found == state->rows.end() ? std::nullopt : std::optional(found->second);
    }

    TempDir dir;
    std::shared_ptr<ExtendStore> store;
    std::optional<TriggerReceiver> triggers;
};

} // namespace quarvel::agent::extend::fixture
