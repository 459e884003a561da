#pragma once

// Run on read: before a GET, GETNEXT or GETBULK is answered, the run-on-read rows whose output it
// will read are run again when their cached output has expired. Only rows whose output the
// requester may read are run, so a requester without access never starts a command. A read that
// reaches no expired output finds nothing to run and is answered without suspending.

#include <memory>
#include <set>
#include <vector>

#include <asio/awaitable.hpp>

#include "agent/extend/extend_store.hpp"
#include "agent/framework/registry.hpp"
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

// Runs the tokens one after another; their errors are dropped, since the read answers with
// whatever output is stored.
asio::awaitable<void> run_for_read(std::shared_ptr<ExtendStore> store, std::vector<Token> tokens);

} // namespace quarvel::agent::extend
