#pragma once

// Run on read: before a GET, GETNEXT or GETBULK is answered, the run-on-read rows whose output it
// will read are run again when their cached output has expired. Only rows whose output the
// requester may read are run, so a requester without access never starts a command. A read that
// reaches no expired output finds nothing to run and is answered without suspending.

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <asio/awaitable.hpp>

#include "agent/extend/extend_store.hpp"
#include "agent/framework/read_preparer.hpp"
#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/registry.hpp"
#include "snmp/pdu.hpp"

namespace quarvel::agent::extend {

// The tokens, in byte order, of the rows that `pdu` reads the output of, that `snapshot` lets the
// requester read, and that need a run now. GET: the output instances named; GETNEXT: the next
// instance of each binding, and every run-on-read row for a binding in nsExtendOutput2Table;
// GETBULK: the same rows for its bindings in nsExtendOutput2Table, and the instances its response
// holds with `max_packet_size` as the limit. Other PDUs read nothing.
std::vector<Token> tokens_to_run(const ExtendStore& store, const snmp::Pdu& pdu,
                                 const RequestContext& context, const AgentIndexSnapshot& snapshot,
                                 std::size_t max_packet_size);

// Adds the tokens of the output instances that the response to the GETBULK `pdu` holds, walked
// as the response walks them: no further than its binding cap, so previewing costs no more than
// answering.
void collect_bulk_preview_tokens(const snmp::Pdu& pdu, const RequestContext& context,
                                 const AgentIndexSnapshot& snapshot, std::size_t max_packet_size,
                                 std::set<Token>& tokens);

// Run on read as the request path asks for it: a read that `tokens_to_run` finds rows for waits
// while they run one after another, in byte order; their errors are dropped, since the read
// answers with whatever output is stored.
class ExtendReadPreparer final : public ReadPreparer {
public:
    explicit ExtendReadPreparer(std::shared_ptr<ExtendStore> store) : store_(std::move(store)) {}

    // ReadPreparer
    std::optional<asio::awaitable<void>>
    prepare_request(const snmp::Pdu& pdu, const RequestContext& context,
                    const AgentIndexSnapshot& snapshot, std::size_t max_packet_size) const override;

private:
    std::shared_ptr<ExtendStore> store_;
};

} // namespace quarvel::agent::extend
