// Feeds arbitrary datagrams to the agent's message processor, which holds users at every
// security level (an authPriv SHA/AES-128 user among them). Every datagram must end as a request,
// a Report or one of the three error kinds; every decoded request must be answerable, and an
// SNMPv3 answer must open with the requester's keys.

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "snmp/agent_codec.hpp"
#include "snmp/tests/agent_fixture.hpp"

namespace {

using namespace quarvel::snmp;
using namespace quarvel::snmp::testing_agent;

// The users and engine time of the seed corpus (fuzz/seeds/agent_codec_fuzz).
struct Target : TestAgent {
    Target() {
        seam.advance(std::chrono::seconds(1000));
        users->add("noauth", derive("noauth", std::nullopt, std::nullopt, "", ""));
        users->add("md5", derive("md5", UsmAuthProtocol::HmacMd5, std::nullopt, "md5password", ""));
        users->add("shaaes", derive("shaaes", UsmAuthProtocol::HmacSha1, UsmPrivProtocol::Aes128,
                                    "shapassword", "aespassword"));
        users->add("des3", derive("des3", UsmAuthProtocol::HmacMd5, UsmPrivProtocol::TripleDesEde,
                                  "3despassword", "3despassword"));
    }
};

bool allowed(const Error& error) {
    const auto kind = error.kind();
    return kind == Error::Kind::BerDecode || kind == Error::Kind::Authentication ||
           kind == Error::Kind::Privacy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Target target;
    auto outcome = target.processor->decode_request({data, size});
    if (!outcome) {
        if (!allowed(outcome.error())) {
            std::abort();
        }
        return 0;
    }
    const auto* request = std::get_if<AgentRequest>(&*outcome);
    if (request == nullptr) {
        return 0;
    }
    Pdu response = request->pdu;
    response.pdu_type = PduType::Response;
    auto encoded = target.processor->encode_response(*request, response);
    if (!encoded) {
        if (encoded.error().kind() != Error::Kind::MessageTooLarge) {
            std::abort();
        }
        return 0;
    }
    // The requester opens the answer with its keys: the MAC holds and the PDU reads back.
    if (request->version == SnmpVersion::V3) {
        const auto& keys = request->usm_material->keys;
        auto opened = open_message(*encoded, keys ? &*keys : nullptr);
        if (!opened || opened->mac_ok != keys.has_value() || opened->scoped.pdu != response) {
            std::abort();
        }
    }
    return 0;
}
