#!/usr/bin/env python3
"""Writes the sealed seeds of agent_codec_fuzz into fuzz/seeds/agent_codec_fuzz: for each of the
16 users a selector octet (the user's index; the agent's own clock) and a GET, GETNEXT, GETBULK or
SET scoped PDU for the agent's engine, which the target seals as that user sends it."""

import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from usm_message import GET, integer, object_id, octets, scoped_pdu, tlv  # noqa: E402

GETNEXT, SET, GETBULK = 0xA1, 0xA3, 0xA5
USERS = 16
# The engine ID of the target's agent (snmp/tests/agent_fixture.hpp).
AGENT_ENGINE = bytes.fromhex("80001f8880aabbccdd01")


def pdu(tag, request_id, second, third, bindings):
    """A PDU whose two integers after the request-id are error-status and error-index, or
    non-repeaters and max-repetitions for GETBULK."""
    varbinds = b"".join(tlv(0x30, object_id(oid) + value) for oid, value in bindings)
    return tlv(tag, integer(request_id) + integer(second) + integer(third) + tlv(0x30, varbinds))


NULL = b"\x05\x00"
REQUESTS = {
    "get": pdu(GET, 1, 0, 0, [(".1.3.6.1.2.1.1.1.0", NULL), (".1.3.6.1.2.1.1.3.0", NULL)]),
    "getnext": pdu(GETNEXT, 2, 0, 0, [(".1.3.6.1.2.1.1", NULL)]),
    "getbulk": pdu(GETBULK, 3, 1, 10, [(".1.3.6.1.2.1.1.3", NULL), (".1.3.6.1.2.1.2.2.1", NULL)]),
    "set": pdu(SET, 4, 0, 0, [(".1.3.6.1.2.1.1.4.0", octets(b"fuzz@example.org"))]),
}


def main():
    seeds = ROOT / "fuzz" / "seeds" / "agent_codec_fuzz"
    for user in range(USERS):
        for name, request in REQUESTS.items():
            seed = bytes([user]) + scoped_pdu(AGENT_ENGINE, request)
            (seeds / f"sealed-{user:02d}-{name}").write_bytes(seed)


if __name__ == "__main__":
    main()
