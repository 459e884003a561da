"""Hand-built SNMPv1/v2c datagrams and a decoder for the agent's replies, on the BER helpers of
usm_message."""

import socket
from dataclasses import dataclass

from usm_message import elements, integer, object_id, object_id_text, tlv

SEQUENCE = 0x30
INTEGER = 0x02
OCTET_STRING = 0x04
NULL = 0x05
OBJECT_IDENTIFIER = 0x06
NO_SUCH_OBJECT = 0x80
NO_SUCH_INSTANCE = 0x81
END_OF_MIB_VIEW = 0x82

GET, GET_NEXT, RESPONSE, SET, GET_BULK, INFORM = 0xA0, 0xA1, 0xA2, 0xA3, 0xA5, 0xA6
V1, V2C = 0, 1


def octet_string(text):
    return tlv(OCTET_STRING, text.encode() if isinstance(text, str) else text)


NULL_VALUE = tlv(NULL, b"")


def request(pdu_type, names, version=V2C, community="e2e-read", request_id=7, field1=0,
            field2=0, values=None):
    """A community message carrying one PDU; `field1`/`field2` are error status and index, or
    non-repeaters and max-repetitions for GETBULK. `values` are encoded values, NULL by default."""
    values = values or [NULL_VALUE] * len(names)
    bindings = b"".join(tlv(SEQUENCE, object_id(name) + value) for name, value in zip(names, values))
    pdu = integer(request_id) + integer(field1) + integer(field2) + tlv(SEQUENCE, bindings)
    return tlv(SEQUENCE, integer(version) + octet_string(community) + tlv(pdu_type, pdu))


@dataclass
class Reply:
    version: int
    community: bytes
    pdu_type: int
    request_id: int
    error_status: int
    error_index: int
    bindings: list  # (OID text, value tag, value content)
    size: int


def decode(datagram):
    (_, message), = elements(datagram)
    (_, version), (_, community), (pdu_type, pdu) = elements(message)
    request_id, status, index, (_, bindings) = elements(pdu)
    values = []
    for _, binding in elements(bindings):
        (_, name), (tag, content) = elements(binding)
        values.append((object_id_text(name).lstrip("."), tag, content))
    number = lambda item: int.from_bytes(item[1], "big", signed=True)
    return Reply(number((0, version)), community, pdu_type, number(request_id), number(status),
                 number(index), values, len(datagram))


def endpoint(address):
    """(host, port) of an agent address such as 127.0.0.1:161 or [::1]:161."""
    host, port = address.rsplit(":", 1)
    return host.strip("[]"), int(port)


def exchange(address, datagram, timeout=1.0, family=socket.AF_INET):
    """Sends one datagram and returns the decoded reply, or None when none came in time."""
    with socket.socket(family, socket.SOCK_DGRAM) as client:
        client.settimeout(timeout)
        client.sendto(datagram, address)
        try:
            return decode(client.recv(65535))
        except socket.timeout:
            return None
