#pragma once

// How the serving threads and deferred requests send their replies, and how the end of a request
// is logged and decides whether serving goes on.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <asio/ip/udp.hpp>

#include "agent/core/error.hpp"
#include "agent/runtime/task_failure.hpp"

namespace quarvel::agent::server {

// What a request task did.
struct ServeOutcome {
    enum class Action : std::uint8_t { Response, Report, Refused, SendFailed };
    asio::ip::udp::endpoint peer;
    Action action = Action::Refused;
};

// One encoded reply about to be sent.
struct OutboundDatagram {
    std::span<const std::uint8_t> octets;
    asio::ip::udp::endpoint peer;
    std::optional<std::string> trace; // logged once sent
    ServeOutcome::Action action = ServeOutcome::Action::Response;
};

// Sends the reply from the socket; a send refused because of the destination is logged and
// serving goes on.
Result<ServeOutcome> send_response(int socket, const OutboundDatagram& reply);

// Logs how a request task ended, as its outcome says: success to go on, or the error that ends
// serving.
Result<void> conclude_request(runtime::TaskResult<Result<ServeOutcome>> result);

} // namespace quarvel::agent::server
