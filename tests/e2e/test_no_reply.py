"""Datagrams that must get no reply, after which the agent keeps answering."""

import socket

import pytest

from conftest import unknown_user_probe
from usm_message import tlv


def message(version, pdu_tag, pdu):
    """A community message with community "e2e-read" around one PDU."""
    return tlv(0x30, tlv(0x02, bytes([version])) + tlv(0x04, b"e2e-read") + tlv(pdu_tag, pdu))


def v2c_message(pdu_tag):
    request = tlv(0x02, b"\x07") + tlv(0x02, b"\x00") + tlv(0x02, b"\x00") + tlv(0x30, b"")
    return message(1, pdu_tag, request)


V1_TRAP = message(0, 0xA4, tlv(0x06, bytes([0x2B, 6, 1, 4, 1])) + tlv(0x40, bytes([127, 0, 0, 1])) +
                  tlv(0x02, b"\x06") + tlv(0x02, b"\x00") + tlv(0x43, b"\x00") + tlv(0x30, b""))

CASES = {
    "random bytes": bytes(range(7, 200, 3)),
    "truncated message": v2c_message(0xA0)[:-5],
    "response PDU": v2c_message(0xA2),
    "report PDU": v2c_message(0xA8),
    "v2 trap PDU": v2c_message(0xA7),
    "v1 trap PDU": V1_TRAP,
    "wrong community": v2c_message(0xA0).replace(b"e2e-read", b"e2e-nope"),
    "empty datagram": b"",
}


@pytest.mark.parametrize("datagram", CASES.values(), ids=CASES.keys())
def test_no_reply_and_agent_keeps_answering(start_agent, datagram):
    agent = start_agent()
    host, port = agent.address.rsplit(":", 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
        client.settimeout(0.5)
        client.sendto(datagram, (host, int(port)))
        with pytest.raises(socket.timeout):
            client.recvfrom(65535)
    assert unknown_user_probe(agent.address)


def test_snmpv3_discovery_is_answered_with_a_report(start_agent):
    agent = start_agent()
    assert unknown_user_probe(agent.address)
