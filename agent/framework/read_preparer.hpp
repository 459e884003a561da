#pragma once

// What a provider must do before a read is answered: a provider whose answer to a read goes
// stale until something runs (a command whose cached output has expired) prepares it here, and
// the request path waits for the preparation, then answers from a fresh registry snapshot.

#include <cstddef>
#include <optional>

#include <asio/awaitable.hpp>

#include "agent/framework/registry/index_snapshot.hpp"
#include "agent/framework/registry/provider.hpp"
#include "agent/framework/registry/registry.hpp"
#include "snmp/pdu.hpp"

namespace quarvel::agent {

// Called concurrently from every thread that serves requests.
class ReadPreparer {
public:
    virtual ~ReadPreparer() = default;
    // The work the read `pdu` (GET, GETNEXT or GETBULK) must wait for before it is answered, or
    // nothing when it may be answered from `snapshot` at once. `context` is the requester and
    // `snapshot` the access it has; a GETBULK reaches as far as its response of at most
    // `max_packet_size` octets. Decided on the serving thread for every read, so cheap when
    // nothing is due; the work starts only when awaited, and never fails toward the read.
    virtual std::optional<asio::awaitable<void>>
    prepare_request(const snmp::Pdu& pdu, const RequestContext& context,
                    const AgentIndexSnapshot& snapshot, std::size_t max_packet_size) const = 0;
};

} // namespace quarvel::agent
