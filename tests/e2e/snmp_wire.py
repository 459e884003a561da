"""Hand-built SNMPv1/v2c datagrams and a decoder for the agent's replies."""

import socket
from dataclasses import dataclass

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


def tlv(tag, content):
    length = len(content)
    if length < 0x80:
        return bytes([tag, length]) + content
    octets = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(octets)]) + octets + content


def integer(value):
    size = 1
    while not -(1 << (8 * size - 1)) <= value < (1 << (8 * size - 1)):
        size += 1
    return tlv(INTEGER, value.to_bytes(size, "big", signed=True))


def oid(text):
    arcs = [int(arc) for arc in text.strip(".").split(".")]
    content = bytearray()
    for arc in [arcs[0] * 40 + arcs[1], *arcs[2:]]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        content += bytes(reversed(chunk))
    return tlv(OBJECT_IDENTIFIER, bytes(content))


def octet_string(text):
    return tlv(OCTET_STRING, text.encode() if isinstance(text, str) else text)


NULL_VALUE = tlv(NULL, b"")


def request(pdu_type, names, version=V2C, community="e2e-read", request_id=7, field1=0,
            field2=0, values=None):
    """A community message carrying one PDU; `field1`/`field2` are error status and index, or
    non-repeaters and max-repetitions for GETBULK. `values` are encoded values, NULL by default."""
    values = values or [NULL_VALUE] * len(names)
    bindings = b"".join(tlv(SEQUENCE, oid(name) + value) for name, value in zip(names, values))
    pdu = integer(request_id) + integer(field1) + integer(field2) + tlv(SEQUENCE, bindings)
    return tlv(SEQUENCE, integer(version) + octet_string(community) + tlv(pdu_type, pdu))


def parse(data):
    """The (tag, content) pairs of a run of TLVs."""
    items, position = [], 0
    while position < len(data):
        tag, length = data[position], data[position + 1]
        position += 2
        if length & 0x80:
            size = length & 0x7F
            length = int.from_bytes(data[position:position + size], "big")
            position += size
        items.append((tag, data[position:position + length]))
        position += length
    return items


def oid_text(content):
    arcs, arc = [], 0
    for octet in content:
        arc = (arc << 7) | (octet & 0x7F)
        if not octet & 0x80:
            arcs.append(arc)
            arc = 0
    first = min(arcs[0] // 40, 2)
    return ".".join(str(n) for n in [first, arcs[0] - 40 * first, *arcs[1:]])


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
    (_, message), = parse(datagram)
    (_, version), (_, community), (pdu_type, pdu) = parse(message)
    request_id, status, index, (_, bindings) = parse(pdu)
    values = []
    for _, binding in parse(bindings):
        (_, name), (tag, content) = parse(binding)
        values.append((oid_text(name), tag, content))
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
