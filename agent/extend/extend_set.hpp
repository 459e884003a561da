#pragma once

// A SET of nsExtendConfigTable: validated against a private copy of the store's rows, installed
// by commit only when neither a SET nor a stored output came in between, undone by putting the
// previous rows back. The run-command requests it accepted are queued once every provider of the
// SET has committed, through trigger-queue places reserved at commit, so queuing never fails.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "agent/extend/extend_store.hpp"
#include "agent/framework/registry/provider.hpp"
#include "agent/framework/rows/prepared_state_set.hpp"

namespace quarvel::agent::extend {

class PreparedExtendSet final : public PreparedSet {
public:
    PreparedExtendSet(std::shared_ptr<ExtendStore> store, ExtendState previous, ExtendState updated,
                      std::vector<Token> run_tokens);

    // Reserves a trigger-queue place per run-command token (ResourceUnavailable when the queue is
    // full), then installs the rows, republishes the instances and rewrites the managed block.
    ManagedResult<void> commit() override;
    ManagedResult<void> undo() override;
    // Queues the run-command tokens through the reserved places; a second call queues nothing.
    ManagedResult<void> after_commit() override;

    const std::vector<Token>& run_tokens() const { return run_tokens_; }

private:
    PreparedStateSet<ExtendStore, ExtendState> rows_;
    std::shared_ptr<ExtendStore> store_;
    std::vector<Token> run_tokens_;
    std::vector<runtime::QueueSlot<Token>> slots_;
};

// Applies the bindings, token by token in byte order, to a copy of the store's rows; every refusal
// is a SetFailed naming the binding's 1-based position in `bindings`. Nothing shared changes.
ManagedResult<std::unique_ptr<PreparedExtendSet>>
prepare_extend_set(std::shared_ptr<ExtendStore> store, std::span<const snmp::VarBind> bindings);

// The SetFailed of one refused binding.
ManagedObjectError set_error(snmp::ErrorStatus status, std::uint32_t position,
                             std::string_view message);

// The value as text of at most 255 octets of UTF-8 that the configuration file can hold.
ManagedResult<std::string> utf8_value(const snmp::Value& value, std::uint32_t position,
                                      std::string_view label);

} // namespace quarvel::agent::extend
