"""Exception values, SNMPv1 errors, GETBULK limits and the PDU types answered with genErr."""

import pytest

import snmp_wire as wire
from conftest import Agent, free_udp_port, write_config

SYSTEM = "1.3.6.1.2.1.1"
DESCR, OBJECT_ID, UPTIME, CONTACT, NAME, LOCATION, SERVICES = (f"{SYSTEM}.{n}.0"
                                                               for n in range(1, 8))
STRING, OID, TICKS, INT = (wire.OCTET_STRING, wire.OBJECT_IDENTIFIER, 0x43, wire.INTEGER)
NO_OBJECT, NO_INSTANCE, END = wire.NO_SUCH_OBJECT, wire.NO_SUCH_INSTANCE, wire.END_OF_MIB_VIEW


@pytest.fixture(scope="module")
def agent(tmp_path_factory):
    started = Agent(write_config(tmp_path_factory.mktemp("errors"), free_udp_port(),
                                 properties={"writeCommunity": "e2e-write",
                                             "logging.level": "info"}))
    yield wire.endpoint(started.address)
    started.close()


def answer(agent, pdu_type, names, **fields):
    reply = wire.exchange(agent, wire.request(pdu_type, names, **fields))
    assert reply is not None, "no reply"
    assert reply.pdu_type == wire.RESPONSE
    return reply


def shape(reply):
    """Status, index and the (OID, value tag) of each binding."""
    return reply.error_status, reply.error_index, [(name, tag) for name, tag, _ in reply.bindings]


# (PDU type, request OIDs, fields, expected (OID, value tag) per response binding)
V2C_READS = {
    "GET of an object and an instance that does not exist": (
        wire.GET, [DESCR, f"{SYSTEM}.1"], {}, [(DESCR, STRING), (f"{SYSTEM}.1", NO_INSTANCE)]),
    "GET of the group itself": (wire.GET, [SYSTEM], {}, [(SYSTEM, NO_OBJECT)]),
    "GET below an instance": (wire.GET, [f"{DESCR}.7"], {}, [(f"{DESCR}.7", NO_INSTANCE)]),
    "GET of an unserved group": (wire.GET, ["1.3.6.1.2.1.2.1.0"], {},
                                 [("1.3.6.1.2.1.2.1.0", NO_OBJECT)]),
    "GETNEXT past the last object": (wire.GET_NEXT, [LOCATION, SERVICES], {},
                                     [(SERVICES, INT), (SERVICES, END)]),
    "GETBULK with more non-repeaters than bindings: no round": (
        wire.GET_BULK, [DESCR, OBJECT_ID, UPTIME], {"field1": 10, "field2": 5},
        [(OBJECT_ID, OID), (UPTIME, TICKS), (CONTACT, STRING)]),
    "GETBULK with no repetitions: only non-repeaters": (
        wire.GET_BULK, [DESCR, NAME], {"field1": 1, "field2": 0}, [(OBJECT_ID, OID)]),
    "GETBULK rounds stop once every repeater reached the end": (
        wire.GET_BULK, [SERVICES, NAME], {"field1": 1, "field2": 10},
        [(SERVICES, END), (LOCATION, STRING), (SERVICES, INT), (SERVICES, END)]),
    "GETBULK keeps repeating a repeater that reached the end": (
        wire.GET_BULK, [LOCATION, UPTIME], {"field1": 0, "field2": 3},
        [(SERVICES, INT), (CONTACT, STRING), (SERVICES, END), (NAME, STRING),
         (SERVICES, END), (LOCATION, STRING)]),
}


@pytest.mark.parametrize("pdu_type, names, fields, bindings", V2C_READS.values(),
                         ids=V2C_READS.keys())
def test_v2c_reads_answer_exceptions_per_binding(agent, pdu_type, names, fields, bindings):
    assert shape(answer(agent, pdu_type, names, **fields)) == (0, 0, bindings)


# (PDU type, request OIDs, version, status, index): errors that return the request's bindings.
ERRORS = {
    "v1 GET of a missing second object": (wire.GET, [DESCR, f"{SYSTEM}.9.0"], wire.V1, 2, 2),
    "v1 GET of a missing instance": (wire.GET, [f"{SYSTEM}.1"], wire.V1, 2, 1),
    "v1 GETNEXT past the last object": (wire.GET_NEXT, [LOCATION, SERVICES], wire.V1, 2, 2),
    "v1 GETBULK": (wire.GET_BULK, [DESCR], wire.V1, 5, 0),
    "v2c Inform": (wire.INFORM, [DESCR, NAME], wire.V2C, 5, 0),
}


@pytest.mark.parametrize("pdu_type, names, version, status, index", ERRORS.values(),
                         ids=ERRORS.keys())
def test_errors_return_the_request_bindings(agent, pdu_type, names, version, status, index):
    reply = answer(agent, pdu_type, names, version=version, request_id=-3)
    assert reply.request_id == -3
    assert shape(reply) == (status, index, [(name, wire.NULL) for name in names])


# Requests the decoder refuses: no reply, and the agent keeps answering.
MALFORMED = {
    "GETBULK with negative non-repeaters": wire.request(wire.GET_BULK, [NAME], field1=-5, field2=1),
    "GETBULK with negative max-repetitions": wire.request(wire.GET_BULK, [NAME], field2=-1),
    "SET with a non-zero error status": wire.request(
        wire.SET, [CONTACT], community="e2e-write", field1=5, values=[wire.octet_string("x")]),
    "SET without bindings": wire.request(wire.SET, [], community="e2e-write"),
    "SET of a NULL value": wire.request(wire.SET, [CONTACT], community="e2e-write"),
}


@pytest.mark.parametrize("datagram", MALFORMED.values(), ids=MALFORMED.keys())
def test_requests_refused_by_the_decoder_get_no_reply(agent, datagram):
    assert wire.exchange(agent, datagram, timeout=0.5) is None
    assert answer(agent, wire.GET, [DESCR]).error_status == 0


@pytest.fixture(scope="module")
def budget_agent(tmp_path_factory):
    started = Agent(write_config(tmp_path_factory.mktemp("budget"), free_udp_port(), properties={
        "maxTraversalCandidates": "3", "logging.level": "info"}))
    yield wire.endpoint(started.address)
    started.close()


# One budget of three candidates for the whole request: (PDU type, OIDs, version, fields,
# status, index of the binding being walked when it ran out).
BUDGETS = {
    "GETNEXT, fourth binding": (wire.GET_NEXT, [SYSTEM, DESCR, OBJECT_ID, UPTIME], wire.V2C, {},
                                13, 4),
    "v1 GETNEXT, fourth binding": (wire.GET_NEXT, [SYSTEM, DESCR, OBJECT_ID, UPTIME], wire.V1, {},
                                   5, 4),
    "GETBULK, repeater after a non-repeater": (wire.GET_BULK, [NAME, SYSTEM], wire.V2C,
                                               {"field1": 1, "field2": 10}, 13, 2),
}


@pytest.mark.parametrize("pdu_type, names, version, fields, status, index", BUDGETS.values(),
                         ids=BUDGETS.keys())
def test_exhausted_traversal_budget_fails_the_binding_being_walked(budget_agent, pdu_type, names,
                                                                   version, fields, status, index):
    reply = answer(budget_agent, pdu_type, names, version=version, **fields)
    assert shape(reply) == (status, index, [(name, wire.NULL) for name in names])


def test_walk_within_the_traversal_budget_is_answered(budget_agent):
    reply = answer(budget_agent, wire.GET_NEXT, [SYSTEM, DESCR, OBJECT_ID])
    assert shape(reply)[:2] == (0, 0)
