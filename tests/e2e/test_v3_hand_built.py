"""Hand-built SNMPv3 requests: the time window with its Report and resynchronisation, the salts
of encrypted responses, and the refusals that no ready client provokes."""

import signal
import socket

import pytest

import usm_message as usm
from conftest import Agent, free_udp_port, write_config

USER = "e2e-window"
PASSWORD = "e2e-window-secret"
DES_USER = "e2e-window-des"
AES_USER = "e2e-window-aes"
TRIPLE_DES_USER = "e2e-window-3des"
SYS_DESCR = ".1.3.6.1.2.1.1.1.0"
NOT_IN_TIME_WINDOW = ".1.3.6.1.6.3.15.1.1.2.0"
UNKNOWN_ENGINE_ID = ".1.3.6.1.6.3.15.1.1.4.0"
WRONG_DIGEST = ".1.3.6.1.6.3.15.1.1.5.0"
DECRYPTION_ERROR = ".1.3.6.1.6.3.15.1.1.6.0"
COUNTER_ONE = (0x41, b"\x01")

BODY = f"""  <view name="all" type="included" subTree=".1"/>
  <group name="g-window" securityLevel="authNoPriv" readView="all"/>
  <group name="g-window-priv" securityLevel="authPriv" readView="all"/>
  <user name="{USER}" group="g-window" auth="SHA" authPassword="{PASSWORD}"/>
  <user name="{DES_USER}" group="g-window-priv" auth="MD5" authPassword="{PASSWORD}" priv="DES"
        privPassword="{PASSWORD}"/>
  <user name="{AES_USER}" group="g-window-priv" auth="SHA" authPassword="{PASSWORD}" priv="AES"
        privPassword="{PASSWORD}"/>
  <user name="{TRIPLE_DES_USER}" group="g-window-priv" auth="SHA" authPassword="{PASSWORD}"
        priv="3DES" privPassword="{PASSWORD}"/>
"""


@pytest.fixture(scope="module")
def agent(tmp_path_factory):
    config = write_config(tmp_path_factory.mktemp("window"), free_udp_port(), engine_boots=6,
                          body=BODY, properties={"logging.level": "info"})
    started = Agent(config)
    yield started
    started.close()


@pytest.fixture(scope="module")
def engine(agent):
    """The agent's engine ID, boots and time as discovered, and the user's localized key."""
    engine_id, boots, engine_time = usm.discover(agent.address)
    return engine_id, boots, engine_time, ("sha1", usm.localized_key("sha1", PASSWORD.encode(),
                                                                     engine_id))


def get(agent, engine_id, boots, engine_time, auth):
    """A reportable authenticated GET of sysDescr with request-id 7 by USER; the raw reply."""
    datagram = usm.message(107, usm.AUTH | usm.REPORTABLE, engine_id, boots, engine_time, USER,
                           usm.get_pdu(7, SYS_DESCR), auth)
    return usm.exchange(agent.address, datagram)


def assert_answered(datagram):
    reply = usm.decode(datagram)
    assert (reply["pdu_type"], reply["request_id"], reply["flags"]) == (usm.RESPONSE, 7, usm.AUTH)
    (oid, (tag, value)), = reply["bindings"]
    assert (oid, tag) == (SYS_DESCR, 0x04) and value.startswith(b"Quarvel SNMP Agent")


# Offsets from the agent's discovered boots and time that leave the window.
OUT_OF_WINDOW = {
    "engine time 1000 s ahead": (0, 1000),
    "engine boots one ahead": (1, 0),
    "engine boots one behind": (-1, 0),
    "engine boots at its latch value": (None, 0),
}


@pytest.mark.parametrize("boots_offset, time_offset", OUT_OF_WINDOW.values(),
                         ids=OUT_OF_WINDOW.keys())
def test_out_of_window_gets_report_and_resent_request_is_answered(agent, engine, boots_offset,
                                                                  time_offset):
    engine_id, boots, engine_time, auth = engine
    sent_boots = 2147483647 if boots_offset is None else boots + boots_offset
    datagram = get(agent, engine_id, sent_boots, engine_time + time_offset, auth)
    report = usm.decode(datagram)

    assert report["pdu_type"] == usm.REPORT
    assert report["request_id"] == 7
    assert report["bindings"] == [(NOT_IN_TIME_WINDOW, COUNTER_ONE)]
    # Authenticated with the user's own key, at the user's level, with the agent's clock.
    assert report["flags"] == usm.AUTH
    assert report["user"] == USER
    assert usm.mac_is_valid(datagram, auth)
    assert report["engine_id"] == engine_id and report["boots"] == boots
    assert report["time"] >= engine_time

    assert_answered(get(agent, engine_id, report["boots"], report["time"], auth))


def test_request_inside_the_window_is_answered(agent, engine):
    engine_id, boots, engine_time, auth = engine
    assert_answered(get(agent, engine_id, boots, engine_time + 100, auth))


def test_engine_boots_advance_at_every_start(engine):
    assert engine[1] == 7


def encrypted_get(agent, engine, user, protocol, request_id, time_offset=0):
    """An authPriv GET of sysDescr by a SHA user; the reply decoded and its decrypted PDU."""
    engine_id, boots, engine_time, auth = engine
    engine_time += time_offset
    key = usm.privacy_key("sha1", PASSWORD.encode(), engine_id, 16 if protocol == "aes" else 32)
    salt = request_id.to_bytes(8, "big")
    plaintext = usm.scoped_pdu(engine_id, usm.get_pdu(request_id, SYS_DESCR))
    plaintext += bytes(-len(plaintext) % 8)
    ciphertext = usm.cipher(protocol, key, boots, engine_time, salt).encrypt(plaintext)
    datagram = usm.message(request_id, usm.AUTH | usm.PRIV | usm.REPORTABLE, engine_id, boots,
                           engine_time, user, b"", auth, (salt, ciphertext))
    reply = usm.decode(usm.exchange(agent.address, datagram))
    decrypted = usm.cipher(protocol, key, reply["boots"], reply["time"],
                           reply["priv_params"]).decrypt(reply["ciphertext"])
    return reply, usm.decode_scoped(usm.first_element(decrypted)[1])


def test_response_salts_come_from_one_counter(agent, engine):
    """Each encrypted response takes the next value of one counter as salt; a 3DES user's salt
    starts with the engine boots. A repeated salt would repeat the cipher's IV."""
    replies = [encrypted_get(agent, engine, user, protocol, request_id)
               for user, protocol, request_id in [(AES_USER, "aes", 21),
                                                  (TRIPLE_DES_USER, "3des", 22),
                                                  (AES_USER, "aes", 23)]]
    for (reply, pdu), request_id in zip(replies, [21, 22, 23]):
        assert (pdu["pdu_type"], pdu["request_id"]) == (usm.RESPONSE, request_id)
    first, second, third = (int.from_bytes(reply["priv_params"], "big") for reply, _ in replies)
    assert third == (first + 2) % 2**64
    assert second >> 32 == engine[1]
    assert second % 2**32 == (first + 1) % 2**32


def test_out_of_window_report_to_an_authpriv_user_is_encrypted(agent, engine):
    reply, pdu = encrypted_get(agent, engine, AES_USER, "aes", 31, time_offset=1000)
    assert reply["flags"] == usm.AUTH | usm.PRIV
    assert (pdu["pdu_type"], pdu["request_id"]) == (usm.REPORT, 31)
    assert pdu["bindings"] == [(NOT_IN_TIME_WINDOW, COUNTER_ONE)]


# Requests refused before the time window is looked at, as overrides of a correct GET of USER:
# the OID and request-id of their unauthenticated Report (the agent cannot trust the sender's
# key), or None when no reply comes.
ENCRYPTED = dict(user=DES_USER, flags=usm.AUTH | usm.PRIV | usm.REPORTABLE)
REFUSALS = {
    "wrong digest": (dict(password=b"e2e-wrong-secret"), (WRONG_DIGEST, 9)),
    "unknown engine ID": (dict(engine_id=b"\x80\x00\x1f\x88\x04e2e-other"),
                          (UNKNOWN_ENGINE_ID, 9)),
    "wrong digest, not reportable": (dict(password=b"e2e-wrong-secret", flags=usm.AUTH), None),
    "out of window, not reportable": (dict(boots_offset=1, flags=usm.AUTH), None),
    # Answering these would let one forged datagram start an endless exchange between agents.
    "authenticated Response PDU": (dict(pdu_type=usm.RESPONSE), None),
    "authenticated Report PDU": (dict(pdu_type=usm.REPORT), None),
    "user name not UTF-8": (dict(user=b"e2e-\xff", flags=usm.REPORTABLE), None),
    # The request-id of an encrypted request is unknown: its Report carries the msgID.
    "DES ciphertext of 12 octets": (dict(ENCRYPTED, privacy=(bytes(8), bytes(12))),
                                    (DECRYPTION_ERROR, 300)),
    "privacy parameters of 7 octets": (dict(ENCRYPTED, privacy=(bytes(7), bytes(16))), None),
}


@pytest.mark.parametrize("overrides, report", REFUSALS.values(), ids=REFUSALS.keys())
def test_refused_request_then_agent_still_answers(agent, engine, overrides, report):
    engine_id, boots, engine_time, auth = engine
    request = {"user": USER, "flags": usm.AUTH | usm.REPORTABLE, "password": PASSWORD.encode(),
               "engine_id": engine_id, "boots_offset": 0, "privacy": None, "context": b"",
               "pdu_type": usm.GET, **overrides}
    hash_name = "md5" if request["user"] == DES_USER else "sha1"
    key = ((hash_name, usm.localized_key(hash_name, request["password"], engine_id))
           if request["flags"] & usm.AUTH else None)
    datagram = usm.message(300, request["flags"], request["engine_id"],
                           boots + request["boots_offset"], engine_time, request["user"],
                           usm.get_pdu(9, SYS_DESCR, request["pdu_type"]), key, request["privacy"],
                           request["context"])
    if report is None:
        with pytest.raises(socket.timeout):
            usm.exchange(agent.address, datagram, timeout=0.5)
    else:
        reply = usm.decode(usm.exchange(agent.address, datagram))
        assert (reply["pdu_type"], reply["flags"], reply["user"]) == (usm.REPORT, 0, "")
        assert (reply["bindings"], reply["request_id"]) == ([(report[0], COUNTER_ONE)], report[1])
    assert_answered(get(agent, engine_id, boots, engine_time, auth))


def test_context_name_not_utf8_is_refused_before_the_request_runs(start_agent):
    """Refused while decoding, not when the response to an executed request fails to encode."""
    agent = start_agent(body=BODY)
    engine_id, boots, engine_time = usm.discover(agent.address)
    auth = ("sha1", usm.localized_key("sha1", PASSWORD.encode(), engine_id))
    datagram = usm.message(300, usm.AUTH | usm.REPORTABLE, engine_id, boots, engine_time, USER,
                           usm.get_pdu(9, SYS_DESCR), auth, context=b"e2e-\xff")
    with pytest.raises(socket.timeout):
        usm.exchange(agent.address, datagram, timeout=0.5)
    assert agent.stop(signal.SIGTERM) == 0
    assert "ignored SNMP request: BER decoding failed: context name is not UTF-8\n" in (
        agent.output())
    assert "failed to encode" not in agent.output()
