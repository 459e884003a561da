// Feeds datagrams to the agent's message processor, which holds a user at every security level for
// every authentication and privacy protocol. Every datagram must end as a request, a Report or one
// of the three error kinds; every decoded request must be answerable, and an SNMPv3 answer must
// open with the requester's keys.
//
// An input whose first octet is 0x30, the tag that opens every SNMP message, goes in as it is. Any
// other first octet is a selector and the rest a scoped PDU, which the target seals as the selected
// user sends it: encrypted at authPriv and with a correct MAC, so that mutations of the PDU get
// past the MAC check to decryption and the authenticated request path. Selector bits 0-3 pick the
// user (fuzz_users), bits 4-5 the engine boots and time the message claims (claimed_clocks), bit 6
// a msgMaxSize of 484 instead of 65507; bit 7 is ignored. Such a message, when it fits the agent's
// maximum size and holds the agent's context engine ID and a UTF-8 context name, must come to the
// request it carries, or to a Report the user can open when its clock lies outside the time window.
//
// Seeds (fuzz/seeds/agent_codec_fuzz): seed0 to seed13 are datagrams; the sealed GET, GETNEXT,
// GETBULK and SET requests for every user are written by `python3 fuzz/agent_codec_seeds.py`.

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "snmp/agent_codec.hpp"
#include "snmp/tests/agent_fixture.hpp"
#include "snmp/utf8.hpp"

namespace {

using namespace quarvel::snmp;
using namespace quarvel::snmp::testing_agent;

constexpr std::size_t agent_max_size = 1500;
constexpr std::int32_t agent_time = 1000;

struct FuzzUser {
    std::string_view name;
    std::optional<UsmAuthProtocol> auth;
    std::optional<UsmPrivProtocol> priv;
    std::string_view auth_password;
    std::string_view priv_password;
};

// Indexed by the selector's low four bits. The datagram seeds use noauth, md5, des3 and shaaes.
constexpr std::array<FuzzUser, 16> fuzz_users{{
    {"noauth", {}, {}, "", ""},
    {"md5", UsmAuthProtocol::HmacMd5, {}, "md5password", ""},
    {"sha", UsmAuthProtocol::HmacSha1, {}, "shapassword", ""},
    {"sha224", UsmAuthProtocol::HmacSha224, {}, "sha224password", ""},
    {"sha256", UsmAuthProtocol::HmacSha256, {}, "sha256password", ""},
    {"sha384", UsmAuthProtocol::HmacSha384, {}, "sha384password", ""},
    {"sha512", UsmAuthProtocol::HmacSha512, {}, "sha512password", ""},
    {"md5des", UsmAuthProtocol::HmacMd5, UsmPrivProtocol::Des, "md5password", "despassword"},
    {"des3", UsmAuthProtocol::HmacMd5, UsmPrivProtocol::TripleDesEde, "3despassword",
     "3despassword"},
    {"md5aes192", UsmAuthProtocol::HmacMd5, UsmPrivProtocol::Aes192, "md5password", "aespassword"},
    {"shades", UsmAuthProtocol::HmacSha1, UsmPrivProtocol::Des, "shapassword", "despassword"},
    {"sha3des", UsmAuthProtocol::HmacSha1, UsmPrivProtocol::TripleDesEde, "shapassword",
     "3despassword"},
    {"shaaes", UsmAuthProtocol::HmacSha1, UsmPrivProtocol::Aes128, "shapassword", "aespassword"},
    {"sha256des", UsmAuthProtocol::HmacSha256, UsmPrivProtocol::Des, "sha256password",
     "despassword"},
    {"sha384des3", UsmAuthProtocol::HmacSha384, UsmPrivProtocol::TripleDesEde, "sha384password",
     "3despassword"},
    {"sha512aes256", UsmAuthProtocol::HmacSha512, UsmPrivProtocol::Aes256, "sha512password",
     "aespassword"},
}};

struct ClaimedClock {
    std::int32_t boots;
    std::int32_t time;
    bool in_window;
};

// Indexed by selector bits 4-5: the agent's own clock, the oldest time the window accepts, a time
// just past the window, and the next boot.
constexpr auto boots = static_cast<std::int32_t>(agent_boots);
constexpr auto window = static_cast<std::int32_t>(AgentMessageProcessor::time_window);
constexpr std::array<ClaimedClock, 4> claimed_clocks{{
    {boots, agent_time, true},
    {boots, agent_time - window, true},
    {boots, agent_time + window + 1, false},
    {boots + 1, agent_time, false},
}};

struct Target : TestAgent {
    Target() : TestAgent(agent_max_size) {
        seam.advance(std::chrono::seconds(agent_time));
        for (const FuzzUser& user : fuzz_users) {
            users->add(std::string(user.name), derive(user.name, user.auth, user.priv,
                                                      user.auth_password, user.priv_password));
        }
    }
};

// A scoped PDU sealed for one user, and whether the agent must accept it as a request.
struct Sealed {
    Bytes datagram;
    ScopedPdu scoped;
    SharedUsmSecurityMaterial material;
    bool acceptable = false;
};

const LocalizedKeys* keys_of(const AgentUsmSecurityMaterial& material) {
    return material.keys ? &*material.keys : nullptr;
}

// The scoped PDU at the start of `body` in a message from the selected user; nothing when the
// body holds none.
std::optional<Sealed> seal(const Target& target, std::uint8_t selector, ber::Octets body) {
    auto scoped = message::decode_scoped(body);
    if (!scoped) {
        return std::nullopt;
    }
    const std::string_view user = fuzz_users[selector & 0x0f].name;
    const ClaimedClock& clock = claimed_clocks[(selector >> 4) & 0x03];
    SharedUsmSecurityMaterial material = target.users->active_user(user);
    auto datagram = message::encode_v3_message(V3MessageParameters{
        .pdu = scoped->pdu,
        .engine = {agent_engine, clock.boots, clock.time},
        .level = material->level(),
        .user_name = user,
        .context_engine_id = scoped->context_engine_id,
        .context_name = scoped->context_name,
        .max_message_size =
            (selector & 0x40) != 0 ? AgentMessageProcessor::min_message_size : 65507,
        .keys = keys_of(*material),
        .salt = {0, 0, 0, 0, 0, 0, 0, selector},
        .msg_id = 77,
    });
    // A decoded scoped PDU always encodes again.
    if (!datagram) {
        std::abort();
    }
    const bool acceptable =
        datagram->size() <= agent_max_size && scoped->context_engine_id == agent_engine &&
        is_valid_utf8(scoped->context_name) && (clock.in_window || !material->keys);
    return Sealed{std::move(*datagram), std::move(*scoped), std::move(material), acceptable};
}

bool allowed(const Error& error) {
    const auto kind = error.kind();
    return kind == Error::Kind::BerDecode || kind == Error::Kind::Authentication ||
           kind == Error::Kind::Privacy;
}

// Encodes the answer the agent sends; the requester opens it with its keys, the MAC holds and
// the PDU reads back.
void answer(const Target& target, const AgentRequest& request) {
    Pdu response = request.pdu;
    response.pdu_type = PduType::Response;
    auto encoded = target.processor->encode_response(request, response);
    if (!encoded) {
        if (encoded.error().kind() != Error::Kind::MessageTooLarge) {
            std::abort();
        }
        return;
    }
    if (request.version == SnmpVersion::V3) {
        const LocalizedKeys* keys = keys_of(*request.usm_material);
        auto opened = open_message(*encoded, keys);
        if (!opened || opened->mac_ok != (keys != nullptr) || opened->scoped.pdu != response) {
            std::abort();
        }
    }
}

// Decodes one datagram and answers the request it holds.
Result<AgentDecodeOutcome> process(const Target& target, ber::Octets datagram) {
    auto outcome = target.processor->decode_request(datagram);
    if (!outcome) {
        if (!allowed(outcome.error())) {
            std::abort();
        }
    } else if (const auto* request = std::get_if<AgentRequest>(&*outcome)) {
        answer(target, *request);
    }
    return outcome;
}

// An acceptable sealed message comes to the request it carries. Any other comes to an error or,
// when its clock lies outside the time window, to a Report that its user opens with its keys.
void expect_sealed_outcome(const Sealed& sealed, const Result<AgentDecodeOutcome>& outcome) {
    if (sealed.acceptable) {
        const auto* request = outcome ? std::get_if<AgentRequest>(&*outcome) : nullptr;
        if (request == nullptr || request->pdu != sealed.scoped.pdu) {
            std::abort();
        }
        return;
    }
    const auto* report = outcome ? std::get_if<AgentReport>(&*outcome) : nullptr;
    if (report == nullptr) {
        return;
    }
    auto opened = open_message(report->octets, keys_of(*sealed.material));
    if (!opened || !opened->mac_ok) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Target target;
    const ber::Octets input(data, size);
    if (input.empty() || input[0] == ber::tag::Sequence) {
        process(target, input);
        return 0;
    }
    if (auto sealed = seal(target, input[0], input.subspan(1))) {
        expect_sealed_outcome(*sealed, process(target, sealed->datagram));
    }
    return 0;
}
