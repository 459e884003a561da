#pragma once

// Builds the generator's workload by asking the target first: the names of the system group for
// the walk, the answer to the GETBULK, and the SNMPv3 engine (RFC 3414 discovery).

#include <netinet/in.h>
#include <optional>
#include <string>

#include "bench/load/requests.hpp"

namespace quarvel::bench {

struct Target {
    sockaddr_in address{};
    std::string community;
    std::optional<std::string> user; // SNMPv3 user (SHA / AES-128)
    std::string auth_password;
    std::string priv_password;
    // The target echoes datagrams back: nothing is discovered, fixed names and a made-up engine
    // stand in, so the requests cost the generator what they cost against an agent.
    bool echo = false;
    // The instance the get workload reads; sysDescr.0 when absent.
    std::optional<snmp::Oid> get_name;
};

// A UDP socket connected to the target, with a receive time-out.
int connected_socket(const Target& target);

std::int64_t monotonic_ns();

// Exits with a message when the target does not answer as an agent should.
Workload discover(const Target& target);

} // namespace quarvel::bench
