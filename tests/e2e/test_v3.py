"""SNMPv3 requests from the net-snmp tools and pysnmp at every security level and protocol."""

import re
import subprocess

import pytest

import net_snmp
from conftest import Agent, free_udp_port, unknown_user_probe, write_config
from usm_message import discover

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

SYSTEM = "1.3.6.1.2.1.1"
SYS_DESCR = f"{SYSTEM}.1.0"
AUTH_PASSWORD = "e2e-auth-secret"
PRIV_PASSWORD = "e2e-priv-secret"

# name: (group, auth protocol, privacy protocol), as the agent's configuration names them.
USERS = {
    "v3-none": ("g-none", None, None),
    "v3-md5": ("g-auth", "MD5", None),
    "v3-sha": ("g-auth", "SHA", None),
    "v3-sha224": ("g-auth", "SHA-224", None),
    "v3-sha256": ("g-auth", "SHA-256", None),
    "v3-sha384": ("g-auth", "SHA-384", None),
    "v3-sha512": ("g-auth", "SHA-512", None),
    "v3-des": ("g-priv", "MD5", "DES"),
    "v3-aes": ("g-priv", "SHA", "AES"),
    # SHA-1 gives 20 octets, SHA-224 28 and MD5 16: the three keys below are lengthened by the
    # password chain.
    "v3-aes192": ("g-priv", "SHA", "AES192"),
    "v3-aes256": ("g-priv", "MD5", "AES256"),
    "v3-aes256-sha224": ("g-priv", "SHA-224", "AES256"),
    "v3-aes256-sha512": ("g-priv", "SHA-512", "AES256"),
    "v3-3des-md5": ("g-priv", "MD5", "3DES"),
    "v3-3des-sha": ("g-priv", "SHA", "3DES"),
}

GROUPS = {"g-none": "noAuthNoPriv", "g-auth": "authNoPriv", "g-priv": "authPriv"}


def config_body():
    lines = ['  <view name="all" type="included" subTree=".1"/>']
    lines += [f'  <group name="{name}" securityLevel="{level}" readView="all"/>'
              for name, level in GROUPS.items()]
    for name, (group, auth, priv) in USERS.items():
        attributes = f'name="{name}" group="{group}"'
        if auth:
            attributes += f' auth="{auth}" authPassword="{AUTH_PASSWORD}"'
        if priv:
            attributes += f' priv="{priv}" privPassword="{PRIV_PASSWORD}"'
        lines.append(f"  <user {attributes}/>")
    return "\n".join(lines) + "\n"


@pytest.fixture(scope="module")
def agent(tmp_path_factory):
    config = write_config(tmp_path_factory.mktemp("v3"), free_udp_port(), body=config_body(),
                          properties={"logging.level": "info"})
    started = Agent(config)
    yield started
    started.close()


PASSWORDS = {"auth_password": AUTH_PASSWORD, "priv_password": PRIV_PASSWORD}


def run(*arguments, **options):
    return net_snmp.run(*arguments, **{**PASSWORDS, **options})


def good_get(agent):
    """A correct request that must still be answered after a refused one."""
    result = run("snmpget", agent, "v3-sha256", SYS_DESCR, level="authNoPriv",
                      auth="SHA-256")
    return result.returncode == 0 and net_snmp.oids(result.stdout) == [f".{SYS_DESCR}"]


# user, level, net-snmp's -a and -x. The agent lengthens short AES-192/256 keys with the password
# chain, which net-snmp calls AES-192-C and AES-256-C.
NET_SNMP_CASES = [
    ("v3-none", "noAuthNoPriv", None, None),
    ("v3-md5", "authNoPriv", "MD5", None),
    ("v3-sha", "authNoPriv", "SHA", None),
    ("v3-sha224", "authNoPriv", "SHA-224", None),
    ("v3-sha256", "authNoPriv", "SHA-256", None),
    ("v3-sha384", "authNoPriv", "SHA-384", None),
    ("v3-sha512", "authNoPriv", "SHA-512", None),
    ("v3-des", "authPriv", "MD5", "DES"),
    ("v3-aes", "authPriv", "SHA", "AES"),
    ("v3-aes192", "authPriv", "SHA", "AES-192-C"),
    ("v3-aes256", "authPriv", "MD5", "AES-256-C"),
    ("v3-aes256-sha224", "authPriv", "SHA-224", "AES-256-C"),
    ("v3-aes256-sha512", "authPriv", "SHA-512", "AES-256-C"),
]


@pytest.mark.parametrize("user, level, auth, priv", NET_SNMP_CASES,
                         ids=[case[0] for case in NET_SNMP_CASES])
def test_net_snmp_get_and_walk(agent, user, level, auth, priv):
    get = run("snmpget", agent, user, SYS_DESCR, level=level, auth=auth, priv=priv)
    assert get.returncode == 0, get.stderr
    assert get.stdout.startswith(f'.{SYS_DESCR} = STRING: "Quarvel SNMP Agent')
    walk = run("snmpwalk", agent, user, SYSTEM, level=level, auth=auth, priv=priv)
    assert walk.returncode == 0, walk.stderr
    assert net_snmp.oids(walk.stdout) == [f".{SYSTEM}.{n}.0" for n in range(1, 8)]


def test_concurrent_requests_of_every_protocol(agent):
    """All users at once, so that requests of different keys and ciphers overlap in the agent."""
    commands = [net_snmp.command("snmpwalk", agent, user, SYSTEM, level=level, auth=auth,
                                 priv=priv, timeout="5", **PASSWORDS)
                for user, level, auth, priv in NET_SNMP_CASES * 3]
    clients = [subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
               for command in commands]
    for client in clients:
        output, errors = client.communicate(timeout=20)
        assert client.returncode == 0, errors
        assert net_snmp.oids(output) == [f".{SYSTEM}.{n}.0" for n in range(1, 8)]


def pysnmp_get(agent, user, auth, priv, auth_password=AUTH_PASSWORD):
    from pysnmp import hlapi

    host, port = agent.address.rsplit(":", 1)
    credentials = hlapi.UsmUserData(user, auth_password, PRIV_PASSWORD,
                                    authProtocol=getattr(hlapi, auth),
                                    privProtocol=getattr(hlapi, priv))
    error, status, _, bindings = next(hlapi.getCmd(
        hlapi.SnmpEngine(), credentials,
        hlapi.UdpTransportTarget((host, int(port)), timeout=1, retries=0),
        hlapi.ContextData(), hlapi.ObjectType(hlapi.ObjectIdentity(SYS_DESCR))))
    return error, status, bindings


PYSNMP_CASES = [
    ("v3-3des-md5", "usmHMACMD5AuthProtocol", "usm3DESEDEPrivProtocol"),
    ("v3-3des-sha", "usmHMACSHAAuthProtocol", "usm3DESEDEPrivProtocol"),
    ("v3-aes192", "usmHMACSHAAuthProtocol", "usmAesCfb192Protocol"),
    ("v3-aes256", "usmHMACMD5AuthProtocol", "usmAesCfb256Protocol"),
    ("v3-aes256-sha512", "usmHMAC384SHA512AuthProtocol", "usmAesCfb256Protocol"),
]


@pytest.mark.parametrize("user, auth, priv", PYSNMP_CASES, ids=[case[0] for case in PYSNMP_CASES])
def test_pysnmp_get(agent, user, auth, priv):
    error, status, bindings = pysnmp_get(agent, user, auth, priv)
    assert error is None and int(status) == 0
    assert [(str(oid), str(value)) for oid, value in bindings] == [
        (SYS_DESCR, "Quarvel SNMP Agent on linux x86_64")]


# A refused request: what the client reports, then a correct request is still answered.
REFUSALS = {
    "unknown user": (
        dict(user="e2e-nobody", level="authNoPriv", auth="SHA"), "Unknown user name"),
    "wrong authentication password": (
        dict(user="v3-sha", level="authNoPriv", auth="SHA", auth_password="e2e-wrong-secret"),
        "Authentication failure"),
    "authNoPriv user asked at authPriv": (
        dict(user="v3-md5", level="authPriv", auth="MD5", priv="DES"),
        "Unsupported security level"),
    "authPriv user asked at authNoPriv": (
        dict(user="v3-aes", level="authNoPriv", auth="SHA"), "Unsupported security level"),
    "authNoPriv user asked at noAuthNoPriv": (
        dict(user="v3-sha", level="noAuthNoPriv"), "Unsupported security level"),
    # A context engine ID other than the agent's is dropped, reportable or not.
    "foreign context engine ID": (
        dict(user="v3-sha", level="authNoPriv", auth="SHA", extra=["-E", "800000000000000001"],
             timeout="0.5"), "Timeout"),
    # A wrong privacy key decrypts to octets that do not decode: dropped without a Report.
    "wrong privacy password": (
        dict(user="v3-aes", level="authPriv", auth="SHA", priv="AES",
             priv_password="e2e-wrong-secret", timeout="0.5"), "Timeout"),
    # Hash-chain lengthening of a 16-octet MD5 key gives another AES-256 key than the agent's.
    "AES-256 key lengthened by hash chain": (
        dict(user="v3-aes256", level="authPriv", auth="MD5", priv="AES-256", timeout="0.5"),
        "Timeout"),
}


@pytest.mark.parametrize("request_options, client_error", REFUSALS.values(), ids=REFUSALS.keys())
def test_refused_request_then_agent_still_answers(agent, request_options, client_error):
    options = dict(request_options)
    result = run("snmpget", agent, options.pop("user"), SYS_DESCR, **options)
    assert result.returncode != 0
    assert client_error in result.stderr
    assert good_get(agent)


PYSNMP_REFUSALS = {
    "wrong authentication password": ("v3-3des-sha", "e2e-wrong-secret", "Wrong SNMP PDU digest"),
    "unknown user": ("e2e-nobody", AUTH_PASSWORD, "Unknown USM user"),
}


@pytest.mark.parametrize("user, auth_password, client_error", PYSNMP_REFUSALS.values(),
                         ids=PYSNMP_REFUSALS.keys())
def test_pysnmp_refused_request(agent, user, auth_password, client_error):
    error, _, _ = pysnmp_get(agent, user, "usmHMACSHAAuthProtocol", "usm3DESEDEPrivProtocol",
                             auth_password=auth_password)
    assert str(error) == client_error
    assert good_get(agent)


def test_net_snmp_resynchronises_after_not_in_time_window(agent):
    """Given the engine ID, net-snmp skips discovery and sends boots 0 and time 0 first: the
    agent's authenticated Report carries its boots and time and the resent request is answered."""
    engine_id, boots, _ = discover(agent.address)
    assert boots > 0
    result = run("snmpget", agent, "v3-aes192", "-e", engine_id.hex(), "-d", SYS_DESCR,
                      level="authPriv", auth="SHA", priv="AES-192-C")
    assert result.returncode == 0, result.stderr
    assert f'.{SYS_DESCR} = STRING: "Quarvel SNMP Agent' in result.stdout
    sent = re.findall(r"^Sending \d+ bytes", result.stdout + result.stderr, re.MULTILINE)
    assert len(sent) == 2


def test_encrypted_response_too_large_becomes_an_encrypted_too_big(start_agent):
    agent = start_agent(body=config_body(), properties={"maxPacketSize": "484"})
    result = run("snmpget", agent, "v3-aes256", *[SYS_DESCR] * 10, level="authPriv",
                      auth="MD5", priv="AES-256-C")
    assert "Reason: (tooBig)" in result.stderr
    assert run("snmpget", agent, "v3-aes256", SYS_DESCR, level="authPriv", auth="MD5",
                    priv="AES-256-C").returncode == 0


@pytest.mark.parametrize("version", ["1", "2"])
def test_snmpv3_is_refused_below_version_3_but_reports_still_come(start_agent, version):
    agent = start_agent(body=config_body(), properties={"version": version})
    result = run("snmpget", agent, "v3-sha", SYS_DESCR, level="authNoPriv", auth="SHA",
                      timeout="0.5")
    assert "Timeout" in result.stderr
    assert unknown_user_probe(agent.address)
