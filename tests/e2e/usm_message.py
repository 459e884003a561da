"""Hand-built SNMPv3 messages with HMAC authentication, for cases no ready client can force."""

import hashlib
import hmac
import socket

from Cryptodome.Cipher import AES, DES3

GET = 0xA0
RESPONSE = 0xA2
REPORT = 0xA8

REPORTABLE = 0x04
PRIV = 0x02
AUTH = 0x01

# Digest and MAC lengths of the authentication protocols used here.
MAC_LENGTHS = {"md5": 12, "sha1": 12, "sha256": 24}


def tlv(tag, content):
    length = len(content)
    if length < 0x80:
        return bytes([tag, length]) + content
    octets = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(octets)]) + octets + content


def integer(value):
    return tlv(0x02, value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big", signed=True))


def octets(value):
    return tlv(0x04, value)


def object_id(text):
    arcs = [int(arc) for arc in text.strip(".").split(".")]
    body = bytes([arcs[0] * 40 + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.insert(0, 0x80 | (arc & 0x7F))
            arc >>= 7
        body += bytes(chunk)
    return tlv(0x06, body)


def first_element(data):
    """The tag and content of the element that starts `data`, and the octets after it."""
    tag, length, start = data[0], data[1], 2
    if length & 0x80:
        start = 2 + (length & 0x7F)
        length = int.from_bytes(data[2:start], "big")
    return tag, data[start:start + length], data[start + length:]


def elements(data):
    """The (tag, content) pairs that follow each other in `data`."""
    found = []
    while data:
        tag, content, data = first_element(data)
        found.append((tag, content))
    return found


def object_id_text(content):
    arcs, value = [content[0] // 40, content[0] % 40], 0
    for octet in content[1:]:
        value = (value << 7) | (octet & 0x7F)
        if not octet & 0x80:
            arcs.append(value)
            value = 0
    return "." + ".".join(map(str, arcs))


def localized_key(hash_name, password, engine_id):
    """The password-to-key digest of one megabyte of repeated password, localized to the engine."""
    repeated = (password * (1048576 // len(password) + 1))[:1048576]
    user_key = hashlib.new(hash_name, repeated).digest()
    return hashlib.new(hash_name, user_key + engine_id + user_key).digest()


def get_pdu(request_id, oid, pdu_type=GET):
    """A PDU of one binding with a NULL value, a GET unless another type is given."""
    bindings = tlv(0x30, tlv(0x30, object_id(oid) + b"\x05\x00"))
    return tlv(pdu_type, integer(request_id) + integer(0) + integer(0) + bindings)


def scoped_pdu(engine_id, pdu, context=b""):
    return tlv(0x30, octets(engine_id) + octets(context) + pdu)


def privacy_key(hash_name, password, engine_id, length):
    """The localized privacy key, lengthened by the password chain when the digest is too short:
    each further chunk is the localized key of the previous chunk used as password."""
    key = chunk = localized_key(hash_name, password, engine_id)
    while len(key) < length:
        chunk = localized_key(hash_name, chunk, engine_id)
        key += chunk
    return key[:length]


def key_change(hash_name, old_key, new_key, random):
    """The KeyChange value that turns `old_key` into `new_key`: the random octets, then the new
    key XOR-ed chunk by chunk with a chain of hashes of the previous hash and the random octets."""
    digest, delta = old_key, b""
    length = hashlib.new(hash_name).digest_size
    for start in range(0, len(new_key), length):
        digest = hashlib.new(hash_name, digest + random).digest()
        delta += bytes(a ^ b for a, b in zip(new_key[start:start + length], digest))
    return random + delta


def cipher(protocol, key, boots, engine_time, salt):
    """AES-CFB-128 with an IV of boots, time and salt, or 3DES-EDE-CBC with the key's last eight
    octets as pre-IV, combined with the salt."""
    if protocol == "aes":
        iv = boots.to_bytes(4, "big") + engine_time.to_bytes(4, "big") + salt
        return AES.new(key, AES.MODE_CFB, iv=iv, segment_size=128)
    iv = bytes(a ^ b for a, b in zip(key[24:], salt))
    return DES3.new(key[:24], DES3.MODE_CBC, iv=iv)


def message(msg_id, flags, engine_id, boots, engine_time, user, pdu, auth=None, privacy=None,
            context=b"", max_size=65507):
    """An SNMPv3 message; `auth` = (hash name, localized key). The scoped PDU is in plaintext, or
    with `privacy` = (privacy parameters, ciphertext) the ciphertext stands in its place. `user`
    is a text or raw octets; `max_size` is the msgMaxSize announced."""
    user = user.encode() if isinstance(user, str) else user
    mac_length = MAC_LENGTHS[auth[0]] if auth else 0
    priv_params, ciphertext = privacy or (b"", None)

    def encode(mac):
        header = tlv(0x30, integer(msg_id) + integer(max_size) + octets(bytes([flags])) +
                     integer(3))
        security = tlv(0x30, octets(engine_id) + integer(boots) + integer(engine_time) +
                       octets(user) + octets(mac) + octets(priv_params))
        scoped = octets(ciphertext) if privacy else scoped_pdu(engine_id, pdu, context)
        return tlv(0x30, integer(3) + header + octets(security) + scoped)

    unsigned = encode(bytes(mac_length))
    if not auth:
        return unsigned
    # The MAC field sits at the same place in both encodings, so it is filled in directly.
    mac = hmac.new(auth[1], unsigned, auth[0]).digest()[:mac_length]
    return encode(mac)


def decode_scoped(scoped):
    """The PDU fields of a plaintext scoped PDU's content."""
    _, _, (pdu_tag, pdu) = elements(scoped)
    request_id, status, index, (_, bindings) = elements(pdu)
    return {
        "pdu_type": pdu_tag,
        "request_id": int.from_bytes(request_id[1], "big", signed=True),
        "error_status": int.from_bytes(status[1], "big", signed=True),
        "error_index": int.from_bytes(index[1], "big", signed=True),
        "bindings": [(object_id_text(elements(binding)[0][1]), elements(binding)[1])
                     for _, binding in elements(bindings)],
    }


def decode(data):
    """The fields of a received SNMPv3 message; the PDU's too when it is in plaintext."""
    (_, body), = elements(data)
    _, header, security, (scoped_tag, scoped) = elements(body)
    msg_id, _, flags, _ = elements(header[1])
    (_, usm), = elements(security[1])
    engine_id, boots, engine_time, user, mac, priv_params = (
        content for _, content in elements(usm))
    fields = {
        "msg_id": int.from_bytes(msg_id[1], "big", signed=True),
        "flags": flags[1][0],
        "engine_id": engine_id,
        "boots": int.from_bytes(boots, "big"),
        "time": int.from_bytes(engine_time, "big"),
        "user": user.decode(),
        "mac": mac,
        "priv_params": priv_params,
    }
    if scoped_tag == 0x04:
        return dict(fields, ciphertext=scoped)
    return dict(fields, **decode_scoped(scoped))


def mac_is_valid(data, auth):
    """True when the message's MAC is the HMAC of the message with the MAC field zeroed."""
    mac = decode(data)["mac"]
    position = data.index(mac)
    zeroed = data[:position] + bytes(len(mac)) + data[position + len(mac):]
    return hmac.compare_digest(mac, hmac.new(auth[1], zeroed, auth[0]).digest()[:len(mac)])


def exchange(address, datagram, timeout=2.0):
    host, port = address.rsplit(":", 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
        client.settimeout(timeout)
        client.sendto(datagram, (host, int(port)))
        return client.recvfrom(65535)[0]


def discover(address):
    """The agent's engine ID, boots and time from its answer to an empty discovery request."""
    report = decode(exchange(address, message(1, REPORTABLE, b"", 0, 0, "", get_pdu(1, ".1.3"))))
    return report["engine_id"], report["boots"], report["time"]
