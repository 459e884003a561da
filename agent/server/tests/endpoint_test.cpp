/*
 * Checks that socket_address_of turns each UDP endpoint into an address whose text is exactly what
 * Asio's stream operator prints for it, and that endpoint_of turns that address back into an equal
 * endpoint. The cases cover IPv4, IPv6, IPv4-mapped and scoped IPv6.
 */
#include <fmt/ostream.h>
#include <gtest/gtest.h>

#include "agent/server/endpoint.hpp"

namespace quarvel::agent::server {
namespace {

using asio::ip::make_address_v6;
using asio::ip::udp;

struct EndpointCase {
    const char* name;
    udp::endpoint endpoint;
};

class Endpoint : public ::testing::TestWithParam<EndpointCase> {};

// Peers appear in log lines and traces as Asio has always written them, and convert back to the
// same endpoint.
TEST_P(Endpoint, ConvertsBothWaysAndPrintsAsAsioDoes) {
    const auto& endpoint = GetParam().endpoint;
    const auto address = socket_address_of(endpoint);
    EXPECT_EQ(address.to_string(), fmt::format("{}", fmt::streamed(endpoint)));
    // Equality here also covers the port and the IPv6 scope id, so scopes such as 1, 4000000 and 7
    // must survive the round trip.
    EXPECT_EQ(endpoint_of(address), endpoint);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, Endpoint,
    ::testing::Values(EndpointCase{"Ipv4", {asio::ip::make_address("192.0.2.7"), 40000}},
                      EndpointCase{"Ipv6", {asio::ip::make_address("2001:db8::1"), 161}},
                      EndpointCase{"Ipv4Mapped", {asio::ip::make_address("::ffff:127.0.0.1"), 5}},
                      EndpointCase{"LinkLocalOnLoopback", {make_address_v6("fe80::1%1"), 1161}},
                      EndpointCase{"LinkLocalOnMissingInterface",
                                   {make_address_v6("fe80::2%4000000"), 1}},
                      EndpointCase{"GlobalWithScope", {make_address_v6("2001:db8::2%7"), 65535}}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace quarvel::agent::server
