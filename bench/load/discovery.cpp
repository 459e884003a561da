/*
 * Builds the Workload a load run replays against an SNMP target: a Get template, a GetBulk
 * template over the system group, a GetNext walk of that group kept step by step with the names it
 * answered, the bulk answer's names, and an SNMPv3 session when the target names a user. With
 * `echo` nothing is sent: one walk step and a fixed engine stand in for the answers. Otherwise one
 * connected UDP socket serves the walk, then the bulk, then engine discovery. Every failure prints
 * a message and exits with status 2.
 */
#include "bench/load/discovery.hpp"

#include <cstdlib>
#include <ctime>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include "snmp/message.hpp"
#include "snmp/secret.hpp"

namespace quarvel::bench {

namespace {

using snmp::Bytes;
using snmp::Oid;
using snmp::PduType;

// Caps the walk at 64 steps. It is also the step number of the bulk request, so the bulk's id
// differs from every walk step's: steps 0 to 63 use ordinals 1 to 64, and the bulk uses 65.
constexpr std::size_t max_walk = 64;
constexpr std::int32_t max_repetitions = 10;

// Never returns, so `ask` needs no return after its last call.
[[noreturn]] void fail(std::string_view what) {
    fmt::print(stderr, "loadgen: {}\n", what);
    std::exit(2);
}

// Sends `request` and returns the first answer `accepted`, trying three times; answers to earlier
// attempts of other requests are read past.
template <typename Accept>
Bytes ask(int fd, std::span<const std::uint8_t> request, Accept accepted) {
    // Large enough for any UDP datagram.
    std::uint8_t buffer[65536];
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::send(fd, request.data(), request.size(), 0) < 0) {
            fail("cannot send to the target");
        }
        // Reads until `recv` fails or hits the socket's one-second timeout, then sends again.
        // Three attempts bound the wait to about three seconds before failing.
        for (;;) {
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            Bytes reply(buffer, buffer + n);
            if (accepted(reply)) {
                return reply;
            }
        }
    }
    fail("the target does not answer");
}

// Each walk step has an id of its own, so a late answer to an earlier step is never taken.
snmp::Pdu community_answer(int fd, Template request, std::uint32_t step) {
    // `request` is a copy, so patching its id leaves the template the caller keeps unchanged.
    const auto id = request_id(255, step + 1);
    patch_id(request.octets, request.id_offset, id);
    auto reply = ask(fd, request.octets, [id](const Bytes& octets) {
        auto decoded = snmp::message::decode_community_request(octets, octets.size());
        return decoded && decoded->pdu.request_id == id;
    });
    // The accepting lambda's decode is discarded, so the reply is decoded again here to get at the
    // PDU.
    auto decoded = snmp::message::decode_community_request(reply, reply.size());
    if (!decoded || decoded->pdu.pdu_type != PduType::Response) {
        fail("the target's answer is not an SNMPv2c Response to the request");
    }
    return std::move(decoded->pdu);
}

void discover_walk(int fd, Workload& workload) {
    Oid name = system_group();
    for (std::size_t step = 0; step < max_walk; ++step) {
        auto request = make_template(workload.community, PduType::GetNext, name);
        auto pdu = community_answer(fd, request, static_cast<std::uint32_t>(step));
        // The walk ends on an error status, a varbind count other than one, a name outside the
        // system group, or an exception value. The request that got such an answer is not
        // recorded.
        if (pdu.error_status != 0 || pdu.varbinds.size() != 1 ||
            !pdu.varbinds[0].name.starts_with(system_group()) ||
            pdu.varbinds[0].value.is_exception()) {
            break;
        }
        // The next GetNext starts from the name just answered. `walk_answers[i]` is the name
        // expected for `walk_steps[i]`.
        name = pdu.varbinds[0].name;
        workload.walk_steps.push_back(std::move(request));
        workload.walk_answers.push_back(name);
    }
    if (workload.walk_steps.empty()) {
        fail("the target serves no object of the system group");
    }
    auto pdu = community_answer(fd, workload.bulk, max_walk);
    for (const auto& binding : pdu.varbinds) {
        workload.bulk_answers.push_back(binding.name);
    }
}

snmp::UsmCredentials credentials(const Target& target) {
    return snmp::UsmCredentials::authenticated(*target.user, snmp::UsmAuthProtocol::HmacSha1,
                                               snmp::SecretBytes::from_text(target.auth_password))
        .with_privacy(snmp::UsmPrivProtocol::Aes128,
                      snmp::SecretBytes::from_text(target.priv_password));
}

V3Session session_for(const Target& target, Bytes engine_id, std::int32_t boots,
                      std::int32_t time) {
    auto creds = credentials(target);
    auto keys = snmp::LocalizedKeys::derive(creds, engine_id);
    // Fails both when derivation yields nothing and when its result tests false.
    if (!keys || !*keys) {
        fail("cannot localize the SNMPv3 user's keys");
    }
    return V3Session{.engine_id = std::move(engine_id),
                     .engine_boots = boots,
                     .engine_time = time,
                     .found_ns = monotonic_ns(),
                     .credentials = std::move(creds),
                     .keys = std::move(**keys)};
}

// An unauthenticated request of no user; the agent's Report names its engine, boots and time.
V3Session discover_engine(int fd, const Target& target) {
    // A Get with no varbinds, sent with an empty engine and so no user, only draws the agent's
    // Report.
    const snmp::Pdu probe{.varbinds = {},
                          .request_id = request_id(255, 2),
                          .error_status = 0,
                          .error_index = 0,
                          .pdu_type = PduType::Get};
    auto request = snmp::message::encode_v3_message(snmp::V3MessageParameters{
        .pdu = probe, .engine = {}, .max_message_size = 65507, .msg_id = request_id(255, 2)});
    if (!request) {
        fail("cannot encode the SNMPv3 discovery request");
    }
    // Any datagram is taken, since this is the only request in flight on the socket.
    auto reply = ask(fd, *request, [](const Bytes&) { return true; });
    auto envelope = snmp::message::parse_v3_envelope(reply, reply.size());
    if (!envelope || envelope->security.engine_id.empty()) {
        fail("the target's answer to SNMPv3 discovery names no engine");
    }
    const auto& security = envelope->security;
    return session_for(target, Bytes(security.engine_id.begin(), security.engine_id.end()),
                       security.engine_boots, security.engine_time);
}

} // namespace

std::int64_t monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int connected_socket(const Target& target) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail("cannot open a UDP socket");
    }
    // Bounds every `recv` in `ask` to one second.
    const timeval timeout{.tv_sec = 1, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target.address), sizeof target.address) !=
        0) {
        fail("cannot connect the UDP socket to the target");
    }
    return fd;
}

Workload discover(const Target& target) {
    Workload workload;
    workload.community = target.community;
    workload.get =
        make_template(target.community, PduType::Get, target.get_name.value_or(sys_descr()));
    workload.bulk =
        make_template(target.community, PduType::GetBulk, system_group(), max_repetitions);
    // Echo mode opens no socket. The single walk step is expected to answer with `sys_descr()`,
    // and the v3 session uses fixed engine bytes with boots 1 and time 0.
    if (target.echo) {
        workload.walk_steps.push_back(
            make_template(target.community, PduType::GetNext, system_group()));
        workload.walk_answers.push_back(sys_descr());
        if (target.user) {
            const Bytes engine{0x80, 0x00, 0x1f, 0x88, 0x04, 'e', 'c', 'h', 'o'};
            workload.v3 = session_for(target, engine, 1, 0);
        }
        return workload;
    }
    const int fd = connected_socket(target);
    discover_walk(fd, workload);
    // Engine discovery runs only after the walk and bulk have succeeded on the same socket.
    if (target.user) {
        workload.v3 = discover_engine(fd, target);
    }
    ::close(fd);
    return workload;
}

} // namespace quarvel::bench
