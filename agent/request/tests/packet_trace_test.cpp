/*
 * Tests the one-line text traces written for packets. pdu_summary renders version, PDU type,
 * request id, error status and index, binding count and a bounded OID list. The traces prefix that
 * summary with peer, byte count and direction. Report and decode-failure traces carry no PDU
 * summary.
 */
#include <gtest/gtest.h>

#include "agent/request/packet_trace.hpp"

namespace quarvel::agent::request {
namespace {

// Fixed header values (-7, 0, 10) keep the expected texts predictable. Binding i gets an OID
// ending in i and a null value.
snmp::Pdu pdu_with(std::size_t bindings, snmp::PduType type) {
    snmp::Pdu pdu;
    pdu.pdu_type = type;
    pdu.request_id = -7;
    pdu.error_status = 0;
    pdu.error_index = 10;
    for (std::uint32_t i = 1; i <= bindings; ++i) {
        pdu.varbinds.push_back(
            {*snmp::Oid::from_str(fmt::format(".1.3.6.1.2.1.2.2.1.{}", i)), snmp::Value::null()});
    }
    return pdu;
}

// With 20 bindings the first 16 OIDs are listed, then "...(+4 more)" for the 20 - 16 left over.
// With exactly 16 bindings no marker appears.
TEST(PduSummary, ListsAtMostSixteenOids) {
    const auto summary = pdu_summary(snmp::SnmpVersion::V2c, pdu_with(20, snmp::PduType::GetNext));
    EXPECT_TRUE(summary.starts_with("version=V2c pdu=GetNext request_id=-7 error_status=0 "
                                    "error_index=10 varbind_count=20 oids=[.1.3.6.1.2.1.2.2.1.1, "))
        << summary;
    EXPECT_TRUE(summary.ends_with(".1.3.6.1.2.1.2.2.1.16, ...(+4 more)]")) << summary;
    EXPECT_EQ(pdu_summary(snmp::SnmpVersion::V3, pdu_with(16, snmp::PduType::Get)).find("more"),
              std::string::npos);
}

TEST(PduSummary, NoBindingsGiveAnEmptyList) {
    EXPECT_EQ(pdu_summary(snmp::SnmpVersion::V1, pdu_with(0, snmp::PduType::GetBulk)),
              "version=V1 pdu=GetBulk request_id=-7 error_status=0 error_index=10 "
              "varbind_count=0 oids=[]");
}

// An IPv6 peer is bracketed before its port. A report trace ends with generated_by=decode instead
// of a PDU summary. A decode failure embeds the error's own message.
TEST(PacketTraces, HaveTheirFixedTexts) {
    const auto v4 = *SocketAddress::from_ip_text("192.0.2.1", 40000);
    const auto v6 = *SocketAddress::from_ip_text("2001:db8::1", 161);
    const auto pdu = pdu_with(1, snmp::PduType::Get);
    EXPECT_EQ(received_request_trace(v4, 43, snmp::SnmpVersion::V2c, pdu),
              "snmp packet received: peer=192.0.2.1:40000 bytes=43 direction=receive "
              "version=V2c pdu=Get request_id=-7 error_status=0 error_index=10 varbind_count=1 "
              "oids=[.1.3.6.1.2.1.2.2.1.1]");
    EXPECT_EQ(
        sent_response_trace(v6, 50, snmp::SnmpVersion::V3, pdu_with(0, snmp::PduType::Response)),
        "snmp packet sent: peer=[2001:db8::1]:161 bytes=50 direction=send version=V3 "
        "pdu=Response request_id=-7 error_status=0 error_index=10 varbind_count=0 oids=[]");
    EXPECT_EQ(sent_report_trace(v4, 99), "snmp packet sent: peer=192.0.2.1:40000 bytes=99 "
                                         "direction=send pdu=Report generated_by=decode");
    EXPECT_EQ(decode_failure_trace(v4, 3, snmp::Error::ber_decode("truncated")),
              fmt::format("snmp packet decode failed: peer=192.0.2.1:40000 bytes=3 "
                          "direction=receive error={}",
                          snmp::Error::ber_decode("truncated").message()));
}

} // namespace
} // namespace quarvel::agent::request
