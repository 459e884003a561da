// Feeds arbitrary octets to the community-message decoder and to the element, value, binding-list
// and PDU decoders. Besides memory safety it checks the codec's central promise: the decoder
// accepts only minimal encodings, so whatever it accepts re-encodes to exactly the same octets.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "snmp/ber.hpp"
#include "snmp/message.hpp"

namespace {

using namespace quarvel::snmp;

// Aborts (a libFuzzer crash) when an accepted input does not re-encode to itself.
void expect_same(const Result<void>& encoded, const ber::Encoder& out, ber::Octets original) {
    if (!encoded || !std::ranges::equal(out.bytes(), original)) {
        std::abort();
    }
}

void fuzz_community_message(ber::Octets input) {
    auto request = message::decode_community_request(input, 65535);
    if (!request) {
        return;
    }
    ber::Encoder out;
    expect_same(
        message::encode_community_message(out, request->version, request->community, request->pdu),
        out, input);
}

// Every element of a flat stream, decoded as a binding list, a value and a PDU.
void fuzz_elements(ber::Octets input) {
    ber::Reader reader(input);
    while (!reader.at_end()) {
        const std::size_t begin = reader.position();
        auto tlv = reader.read_tlv();
        if (!tlv) {
            return;
        }
        const ber::Octets element = input.subspan(begin, tlv->end - begin);
        ber::Encoder out;
        if (auto bindings = ber::decode_varbinds(*tlv)) {
            expect_same(out.put_varbinds(*bindings), out, element);
        }
        out.clear();
        if (auto value = ber::decode_value(*tlv)) {
            expect_same(out.put_value(*value), out, element);
        }
        out.clear();
        if (auto pdu = message::decode_pdu(*tlv)) {
            expect_same(message::encode_pdu(out, *pdu), out, element);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ber::Octets input(data, size);
    fuzz_community_message(input);
    fuzz_elements(input);
    return 0;
}
