#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "agent/core/error.hpp"
#include "agent/core/socket_address.hpp"
#include "snmp/ber.hpp"

namespace quarvel::agent::request {

// One encoded reply to send back to the datagram's sender.
struct Reply {
    enum class Kind : std::uint8_t { Response, Report };
    snmp::ber::Octets octets; // in the encoder the request was handled with
    Kind kind = Kind::Response;
    std::optional<std::string> trace; // present when trace logging is on; logged once sent
};

// What a request came to: the reply, nothing when no reply is due (a refused or ignored
// request), or the error that ended the request.
using Handled = Result<std::optional<Reply>>;

// The rest of a request that has to wait (a SET for its turn and its commit, a read for the
// extension commands whose expired output it reads). It owns what it needs, so the datagram may
// be reused as soon as `handle` returned; it is run once, and encodes its reply into the encoder
// it is given, which must outlive the run.
using Deferred = std::move_only_function<asio::awaitable<Handled>(snmp::ber::Encoder& out)>;

// A request either answered at once on the calling thread, or deferred.
using Handling = std::variant<Handled, Deferred>;

// The request path as the serve loop sees it: one received datagram in, the reply to send out.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    // Handles one datagram from `peer`, encoding its reply into `out` (cleared first). A request
    // whose answer is at hand (a read served from snapshots) is answered before this returns;
    // one that has to wait comes back deferred. Called concurrently from every thread that
    // serves requests.
    virtual Handling handle(std::span<const std::uint8_t> datagram, const SocketAddress& peer,
                            snmp::ber::Encoder& out) const = 0;
};

} // namespace quarvel::agent::request
