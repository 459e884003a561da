"""usmUserTable driven by net-snmp's snmpusm: cloning, password changes, deletion, refusals, and
cloned users surviving a restart through the managed USM users block."""

import pytest

import net_snmp
from conftest import Agent, free_udp_port, write_config

ENGINE_ID = bytes.fromhex("80001f8804") + b"e2e-usm-table"
SYS_DESCR = "1.3.6.1.2.1.1.1.0"
USM_USER_ENTRY = "1.3.6.1.6.3.15.1.2.2.1"
SPIN_LOCK = "1.3.6.1.6.3.15.1.2.1.0"

USERS = """  <view name="all" type="included" subTree=".1"/>
  <group name="g-admin" securityLevel="authPriv" readView="all" writeView="all"/>
  <user name="e2e-admin" group="g-admin" auth="SHA" authPassword="admin-auth-pass" priv="AES"
        privPassword="admin-priv-pass"/>
  <user name="e2e-template" group="g-admin" auth="SHA" authPassword="template-auth-pass"
        priv="AES" privPassword="template-priv-pass"/>
"""

ADMIN = dict(level="authPriv", auth="SHA", auth_password="admin-auth-pass", priv="AES",
             priv_password="admin-priv-pass")
TEMPLATE = dict(ADMIN, auth_password="template-auth-pass", priv_password="template-priv-pass")
NEW = dict(ADMIN, auth_password="new-auth-pass", priv_password="new-priv-pass")


def config(directory, enabled="yes"):
    return write_config(directory, free_udp_port(), body=USERS,
                        properties={"engineID": ENGINE_ID.hex(), "usmUsers.enabled": enabled,
                                    "logging.level": "info"})


@pytest.fixture
def agent(tmp_path):
    started = Agent(config(tmp_path))
    yield started
    started.close()


def instance(column, user):
    name = ".".join(str(octet) for octet in user.encode())
    engine = ".".join(str(octet) for octet in ENGINE_ID)
    return f"{USM_USER_ENTRY}.{column}.{len(ENGINE_ID)}.{engine}.{len(user)}.{name}"


def usm(agent, *command, user="e2e-admin", security=ADMIN, extra=()):
    result = net_snmp.run("snmpusm", agent, user, *command, extra=extra, **security)
    return result.stdout + result.stderr


def sys_descr(agent, user, security):
    result = net_snmp.run("snmpget", agent, user, SYS_DESCR, **security)
    return result.stdout + result.stderr


def answers(agent, user, security):
    return sys_descr(agent, user, security).startswith(f".{SYS_DESCR} = STRING")


def clone_with_new_passwords(agent):
    assert "User successfully created." in usm(agent, "create", "e2e-new", "e2e-template")
    assert answers(agent, "e2e-new", TEMPLATE)
    for flag, old, new in (("-Ca", "template-auth-pass", "new-auth-pass"),
                           ("-Cx", "template-priv-pass", "new-priv-pass")):
        assert "successfully changed" in usm(agent, "passwd", old, new, "e2e-new", extra=[flag])


def test_clone_and_passwd_then_restart(tmp_path):
    path = config(tmp_path)
    agent = Agent(path)
    try:
        clone_with_new_passwords(agent)
        assert answers(agent, "e2e-new", NEW)
        assert "Authentication failure" in sys_descr(agent, "e2e-new", TEMPLATE)
        # The template keeps its own passwords.
        assert answers(agent, "e2e-template", TEMPLATE)
    finally:
        agent.close()
    text = path.read_text()
    assert '<user name="e2e-new" cloneFrom="e2e-template" group="g-admin" status="active">' in text
    assert "new-auth-pass" not in text and "new-priv-pass" not in text

    restarted = Agent(path)
    try:
        assert answers(restarted, "e2e-new", NEW)
        assert "Authentication failure" in sys_descr(restarted, "e2e-new", TEMPLATE)
    finally:
        restarted.close()


def test_user_changes_its_own_password(agent):
    clone_with_new_passwords(agent)
    # Without a user name snmpusm changes the requesting user's own key.
    assert "successfully changed" in usm(agent, "passwd", "new-auth-pass", "own-auth-pass",
                                         user="e2e-new", security=NEW, extra=["-Ca"])
    assert answers(agent, "e2e-new", dict(NEW, auth_password="own-auth-pass"))


def test_deactivate_activate_and_delete(agent):
    clone_with_new_passwords(agent)
    assert "successfully deactivated" in usm(agent, "deactivate", "e2e-new")
    assert "Unknown user name" in sys_descr(agent, "e2e-new", NEW)
    assert "successfully activated" in usm(agent, "activate", "e2e-new")
    assert answers(agent, "e2e-new", NEW)
    assert "successfully deleted" in usm(agent, "delete", "e2e-new")
    assert "Unknown user name" in sys_descr(agent, "e2e-new", NEW)


def test_table_reads_without_secrets(agent):
    result = net_snmp.run("snmpwalk", agent, "e2e-admin", USM_USER_ENTRY, **ADMIN)
    lines = dict(line.split(" = ", 1) for line in result.stdout.splitlines() if " = " in line)
    assert lines[f".{instance(3, 'e2e-template')}"] == 'STRING: "e2e-template"'
    assert lines[f".{instance(4, 'e2e-template')}"] == "OID: .0.0"
    assert lines[f".{instance(5, 'e2e-template')}"] == "OID: .1.3.6.1.6.3.10.1.1.3"
    assert lines[f".{instance(6, 'e2e-template')}"] == '""'
    assert lines[f".{instance(8, 'e2e-template')}"] == "OID: .1.3.6.1.6.3.10.1.2.4"
    assert lines[f".{instance(12, 'e2e-template')}"] == "INTEGER: 4"
    assert len(lines) == 2 * 11


# snmpset arguments, and the error the agent answers with.
REFUSALS = {
    "destroy a configured user": ([instance(13, "e2e-template"), "i", "6"], "inconsistentValue"),
    "change the auth protocol": (
        [instance(5, "e2e-template"), "o", ".1.3.6.1.6.3.10.1.1.2"], "inconsistentValue"),
    "stale spin lock": ([SPIN_LOCK, "i", "7"], "inconsistentValue"),
    "key change of the wrong length": ([instance(6, "e2e-template"), "x", "0102"], "wrongLength"),
    "new row without a status": ([instance(11, "e2e-x"), "s", "p"], "noCreation"),
    "clone of an unknown user": (
        [instance(4, "e2e-x"), "o", instance(3, "e2e-nobody"), instance(13, "e2e-x"), "i", "4"],
        "inconsistentName"),
}


@pytest.mark.parametrize("arguments, error", REFUSALS.values(), ids=REFUSALS.keys())
def test_refused_sets(agent, arguments, error):
    result = net_snmp.run("snmpset", agent, "e2e-admin", *arguments, **ADMIN)
    assert f"Reason: {error}" in result.stderr


def test_table_absent_when_disabled(tmp_path):
    agent = Agent(config(tmp_path, enabled="no"))
    try:
        result = net_snmp.run("snmpget", agent, "e2e-admin", SPIN_LOCK, **ADMIN)
        assert "No Such Object" in result.stdout
    finally:
        agent.close()
