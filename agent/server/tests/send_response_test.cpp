/*
 * Sends one datagram through send_response on a fresh IPv4 UDP socket per case and checks how
 * conclude_request judges the result. A delivered reply gives the Response action. A send refused
 * for its destination gives SendFailed and serving goes on. A socket that is already closed yields
 * an error, and that error ends serving.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/server/send_response.hpp"

namespace quarvel::agent::server {
namespace {

using asio::ip::udp;

enum class Expected : std::uint8_t { Sent, SendFailed, EndsServing };

struct SendCase {
    const char* name;
    udp::endpoint peer;
    std::size_t size;
    bool closed_socket;
    Expected expected;
};

class SendResponse : public ::testing::TestWithParam<SendCase> {};

// A send refused because of its destination is a finished request and serving goes on; an error
// of the socket itself ends serving.
TEST_P(SendResponse, OnlySocketErrorsEndServing) {
    const auto& param = GetParam();
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket, 0);
    // Closing before the send leaves an invalid descriptor, so the failure comes from the socket
    // rather than from the destination.
    if (param.closed_socket) {
        ::close(socket);
    }
    const snmp::Bytes octets(param.size, 0x30);
    const OutboundDatagram reply{.octets = octets, .peer = param.peer, .trace = std::nullopt};
    const auto sent = send_response(socket, reply);
    if (!param.closed_socket) {
        ::close(socket);
    }

    // Serving goes on exactly when the case expects anything other than EndsServing.
    EXPECT_EQ(conclude_request(sent).has_value(), param.expected != Expected::EndsServing);
    if (param.expected == Expected::EndsServing) {
        EXPECT_FALSE(sent);
        return;
    }
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->action, param.expected == Expected::Sent ? ServeOutcome::Action::Response
                                                             : ServeOutcome::Action::SendFailed);
}

const auto loopback = asio::ip::make_address_v4("127.0.0.1");
// No SO_BROADCAST is set on the socket, so a send to the loopback network's broadcast address is
// refused.
const auto broadcast = asio::ip::make_address_v4("127.255.255.255");

// 65508 octets are one more than the 65507 that fit in an IPv4 UDP datagram (65535 less 20 for the
// IP header and 8 for the UDP header).
INSTANTIATE_TEST_SUITE_P(
    Destinations, SendResponse,
    ::testing::Values(
        SendCase{"Delivered", {loopback, 40000}, 2, false, Expected::Sent},
        SendCase{"PortZero", {loopback, 0}, 2, false, Expected::SendFailed},
        SendCase{"BroadcastNotPermitted", {broadcast, 40000}, 2, false, Expected::SendFailed},
        SendCase{"LargerThanAnIpv4Datagram", {loopback, 40000}, 65508, false, Expected::SendFailed},
        SendCase{"ClosedSocket", {loopback, 40000}, 2, true, Expected::EndsServing}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace quarvel::agent::server
