"""Who may read and write what over SNMPv3: VACM views when enabled, the user store otherwise."""


import pytest

import net_snmp
from conftest import Agent, free_udp_port, write_config

SYSTEM = "1.3.6.1.2.1.1"
SYS_DESCR = f"{SYSTEM}.1.0"
SYS_CONTACT = f"{SYSTEM}.4.0"
SYS_NAME = f"{SYSTEM}.5.0"
PASSWORD = "e2e-vacm-secret"
NO_SUCH_OBJECT = "No Such Object available on this agent at this OID"


def body(views, groups, users, managed=()):
    """Configuration elements: views as (name, type, subtree), groups as (name, attributes),
    users as (name, group), and the elements of the managed VACM block."""
    lines = [f'  <view name="{name}" type="{kind}" subTree="{subtree}"/>'
             for name, kind, subtree in views]
    lines += [f'  <group name="{name}" securityLevel="authNoPriv" {attributes}/>'
              for name, attributes in groups]
    lines += [f'  <user name="{name}" group="{group}" auth="SHA" authPassword="{PASSWORD}"/>'
              for name, group in users]
    if managed:
        lines.append("  <!-- BEGIN QUARVEL MANAGED VACM -->")
        lines += [f"  {element}" for element in managed]
        lines.append("  <!-- END QUARVEL MANAGED VACM -->")
    return "\n".join(lines) + "\n"


def start(tmp_path_factory, vacm, views, groups, users, managed=()):
    config = write_config(tmp_path_factory.mktemp("vacm"), free_udp_port(),
                          body=body(views, groups, users, managed),
                          properties={"vacm.enabled": vacm, "logging.level": "info",
                                      "system.sysContact": "e2e-operator"})
    return Agent(config)


def run(tool, agent, user, *arguments, context=None):
    extra = [] if context is None else ["-n", context]
    return net_snmp.run(tool, agent, user, *arguments, level="authNoPriv", auth="SHA",
                        auth_password=PASSWORD, timeout="0.5", extra=extra)


def access(group, prefix, model, level, match, read_view):
    return (f'<vacmAccess groupName="{group}" contextPrefix="{prefix}" securityModel="{model}" '
            f'securityLevel="{level}" contextMatch="{match}" readView="{read_view}" writeView="" '
            'notifyView="" storageType="nonVolatile" status="active" />')


@pytest.fixture(scope="module")
def vacm_agent(tmp_path_factory):
    started = start(
        tmp_path_factory, "yes",
        views=[("v-descr", "included", f".{SYSTEM}.1"),
               ("v-system", "included", f".{SYSTEM}"),
               ("v-system", "excluded", f".{SYSTEM}.4"),
               ("v-all", "included", ".1"),
               ("v-write", "included", f".{SYSTEM}.4")],
        groups=[("g-descr", 'readView="v-descr"'),
                ("g-system", 'readView="v-system"'),
                ("g-writer", 'readView="v-all" writeView="v-write"'),
                ("g-masked", 'readView="v-masked"'),
                ("g-write-only", 'writeView="v-write"')],
        users=[("u-descr", "g-descr"), ("u-system", "g-system"), ("u-writer", "g-writer"),
               ("u-masked", "g-masked"), ("u-write-only", "g-write-only")],
        # More access rows for the groups above: one whose level is above the users'; one for
        # the contexts that start with "e2e"; for every context, one below the group's own
        # level, and a longer but any-model one that it beats; and a masked family.
        managed=[access("g-descr", "", 3, "authPriv", "exact", "v-all"),
                 access("g-descr", "e2e", 0, "noAuthNoPriv", "prefix", "v-all"),
                 access("g-system", "", 3, "noAuthNoPriv", "prefix", "v-descr"),
                 access("g-system", "e2e", 0, "authNoPriv", "prefix", "v-all"),
                 # Any arc in place of the 9 (the clear flag): every system scalar.
                 f'<vacmViewTreeFamily viewName="v-masked" subtree=".{SYSTEM}.9.0" '
                 'mask="111111101" type="included" storageType="nonVolatile" status="active" />'])
    yield started
    started.close()


# user, tool, OID, context, the OIDs answered, the value printed for the first one.
VACM_READS = {
    "get inside the read view": ("u-descr", "snmpget", SYS_DESCR, None, [SYS_DESCR], "STRING"),
    "get outside the read view": (
        "u-descr", "snmpget", SYS_CONTACT, None, [SYS_CONTACT], NO_SUCH_OBJECT),
    "walk stops at the view's end": ("u-descr", "snmpwalk", SYSTEM, None, [SYS_DESCR], "STRING"),
    "walk skips an excluded subtree": (
        "u-system", "snmpwalk", SYSTEM, None, [f"{SYSTEM}.{n}.0" for n in (1, 2, 3, 5, 6, 7)],
        "STRING"),
    "masked family matches any arc at a clear flag": (
        "u-masked", "snmpwalk", SYSTEM, None, [f"{SYSTEM}.{n}.0" for n in range(1, 8)], "STRING"),
    "get of an excluded subtree": (
        "u-system", "snmpget", SYS_CONTACT, None, [SYS_CONTACT], NO_SUCH_OBJECT),
    "context matched by a prefix row": (
        "u-descr", "snmpget", SYS_CONTACT, "e2e-east", [SYS_CONTACT], "STRING"),
    "USM row beats a longer any-model prefix": (
        "u-system", "snmpwalk", SYSTEM, "e2e-east", [SYS_DESCR], "STRING"),
    "empty read view": ("u-write-only", "snmpget", SYS_DESCR, None, [SYS_DESCR], NO_SUCH_OBJECT),
    "context without an access row": (
        "u-writer", "snmpget", SYS_DESCR, "e2e-other", [SYS_DESCR], NO_SUCH_OBJECT),
}


@pytest.mark.parametrize("user, tool, oid, context, answered, first_value", VACM_READS.values(),
                         ids=VACM_READS.keys())
def test_vacm_reads(vacm_agent, user, tool, oid, context, answered, first_value):
    result = run(tool, vacm_agent, user, oid, context=context)
    assert result.returncode == 0, result.stderr
    assert net_snmp.oids(result.stdout) == [f".{name}" for name in answered]
    assert result.stdout.split(" = ", 1)[1].startswith(first_value)


def test_community_requests_are_not_subject_to_views(vacm_agent):
    result = net_snmp.run_community("snmpwalk", vacm_agent, SYSTEM)
    assert net_snmp.oids(result.stdout) == [f".{SYSTEM}.{n}.0" for n in range(1, 8)]


# user, the bindings of the SET: the error status and the binding it names. The system group is
# read-only, so a SET that the write view allows reaches it and is refused as notWritable.
VACM_SETS = {
    "inside the write view": ("u-writer", [SYS_CONTACT], "notWritable", SYS_CONTACT),
    "outside the write view": ("u-writer", [SYS_NAME], "noAccess", SYS_NAME),
    "group without a write view": ("u-descr", [SYS_CONTACT], "noAccess", SYS_CONTACT),
    "group with only a write view": ("u-write-only", [SYS_CONTACT], "notWritable", SYS_CONTACT),
    "second binding outside the write view": (
        "u-writer", [SYS_CONTACT, SYS_NAME], "noAccess", SYS_NAME),
}


@pytest.mark.parametrize("user, oids_set, status, failed", VACM_SETS.values(),
                         ids=VACM_SETS.keys())
def test_vacm_set(vacm_agent, user, oids_set, status, failed):
    bindings = [part for oid in oids_set for part in (oid, "s", "e2e")]
    result = run("snmpset", vacm_agent, user, *bindings)
    assert result.returncode != 0
    assert f"Reason: {status}" in result.stderr
    assert f"Failed object: .{failed}" in result.stderr


@pytest.fixture(scope="module")
def user_store_agent(tmp_path_factory):
    started = start(
        tmp_path_factory, "no",
        views=[("v-descr", "included", f".{SYSTEM}.1")],
        groups=[("g-read", 'readView="v-descr"'),
                ("g-write", 'writeView="v-descr"'),
                ("g-ops", 'readView="v-descr" contextPrefix="ops" match="prefix"')],
        users=[("u-read", "g-read"), ("u-write", "g-write"), ("u-ops", "g-ops")])
    yield started
    started.close()


# With VACM off the user's group allows or refuses the whole request; views name no objects.
# user, tool, arguments, context: the client's output, or None when refused without a reply.
USER_STORE_CASES = {
    "read group reads outside its view": (
        "u-read", "snmpget", [f"{SYSTEM}.2.0"], None, f".{SYSTEM}.2.0 = OID"),
    "read group walks the whole system group": (
        "u-read", "snmpwalk", [SYSTEM], None, f".{SYSTEM}.7.0 = INTEGER"),
    "read group may not set": ("u-read", "snmpset", [SYS_CONTACT, "s", "e2e"], None, None),
    "write group may not read": ("u-write", "snmpget", [SYS_DESCR], None, None),
    "write group sets, the object refuses": (
        "u-write", "snmpset", [SYS_CONTACT, "s", "e2e"], None, "Reason: notWritable"),
    "prefix match admits a longer context": (
        "u-ops", "snmpget", [SYS_DESCR], "ops-east", f".{SYS_DESCR} = STRING"),
    "prefix match refuses a shorter context": ("u-ops", "snmpget", [SYS_DESCR], "op", None),
    "exact empty prefix refuses another context": (
        "u-read", "snmpget", [SYS_DESCR], "e2e-other", None),
}


@pytest.mark.parametrize("user, tool, arguments, context, expected", USER_STORE_CASES.values(),
                         ids=USER_STORE_CASES.keys())
def test_user_store_decides_without_vacm(user_store_agent, user, tool, arguments, context,
                                         expected):
    result = run(tool, user_store_agent, user, *arguments, context=context)
    if expected is None:
        assert "Timeout" in result.stderr
    else:
        assert expected in result.stdout + result.stderr
    assert run("snmpget", user_store_agent, "u-read", SYS_DESCR).returncode == 0
