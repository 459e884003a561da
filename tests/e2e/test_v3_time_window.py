"""Hand-built authenticated SNMPv3 requests: the time window, its Report and resynchronisation."""

import socket

import pytest

import usm_message as usm

USER = "e2e-window"
PASSWORD = "e2e-window-secret"
SYS_DESCR = ".1.3.6.1.2.1.1.1.0"
NOT_IN_TIME_WINDOW = ".1.3.6.1.6.3.15.1.1.2.0"
UNKNOWN_ENGINE_ID = ".1.3.6.1.6.3.15.1.1.4.0"
WRONG_DIGEST = ".1.3.6.1.6.3.15.1.1.5.0"
COUNTER_ONE = (0x41, b"\x01")

BODY = f"""  <view name="all" type="included" subTree=".1"/>
  <group name="g-window" securityLevel="authNoPriv" readView="all"/>
  <user name="{USER}" group="g-window" auth="SHA" authPassword="{PASSWORD}"/>
"""


@pytest.fixture(scope="module")
def agent(tmp_path_factory):
    from conftest import Agent, free_udp_port, write_config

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


def get(agent, engine_id, boots, engine_time, auth, flags=usm.AUTH | usm.REPORTABLE,
        request_id=7):
    datagram = usm.message(request_id + 100, flags, engine_id, boots, engine_time, USER,
                           usm.get_pdu(request_id, SYS_DESCR), auth)
    return usm.exchange(agent.address, datagram)


def assert_answered(datagram, request_id=7):
    reply = usm.decode(datagram)
    assert reply["pdu_type"] == usm.RESPONSE
    assert reply["request_id"] == request_id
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
    assert report["flags"] & 0x03 == usm.AUTH
    assert report["user"] == USER
    assert usm.mac_is_valid(datagram, auth)
    assert report["engine_id"] == engine_id and report["boots"] == boots
    assert report["time"] >= engine_time

    assert_answered(get(agent, engine_id, report["boots"], report["time"], auth))


def test_request_inside_the_window_is_answered(agent, engine):
    engine_id, boots, engine_time, auth = engine
    assert_answered(get(agent, engine_id, boots, engine_time + 100, auth))


# Requests refused before the time window is looked at: their unauthenticated Report (the agent
# cannot trust the sender's key), or no reply at all.
REFUSALS = {
    "wrong digest": (usm.AUTH | usm.REPORTABLE, True, False, 0, WRONG_DIGEST),
    "unknown engine ID": (usm.AUTH | usm.REPORTABLE, False, True, 0, UNKNOWN_ENGINE_ID),
    "wrong digest, not reportable": (usm.AUTH, True, False, 0, None),
    "out of window, not reportable": (usm.AUTH, False, False, 1, None),
}


@pytest.mark.parametrize("flags, wrong_key, other_engine, boots_offset, report_oid",
                         REFUSALS.values(), ids=REFUSALS.keys())
def test_refused_request_then_agent_still_answers(agent, engine, flags, wrong_key, other_engine,
                                                   boots_offset, report_oid):
    engine_id, boots, engine_time, auth = engine
    key = ("sha1", usm.localized_key("sha1", b"e2e-wrong-secret", engine_id)) if wrong_key else auth
    sent_engine_id = b"\x80\x00\x1f\x88\x04e2e-other" if other_engine else engine_id
    datagram = usm.message(300, flags, sent_engine_id, boots + boots_offset, engine_time, USER,
                           usm.get_pdu(9, SYS_DESCR), key)
    if report_oid is None:
        with pytest.raises(socket.timeout):
            usm.exchange(agent.address, datagram, timeout=0.5)
    else:
        report = usm.decode(usm.exchange(agent.address, datagram))
        assert (report["pdu_type"], report["flags"] & 0x03) == (usm.REPORT, 0)
        assert (report["request_id"], report["bindings"]) == (9, [(report_oid, COUNTER_ONE)])
    assert_answered(get(agent, engine_id, boots, engine_time, auth))
