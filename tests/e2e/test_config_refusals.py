"""Configurations that could not keep starting are refused at the first start, before anything in
the file is rewritten; --check-config reports the same."""

import os
import subprocess

import pytest

import net_snmp
from conftest import AGENT_BIN, Agent, free_udp_port, write_config

SYS_DESCR = "1.3.6.1.2.1.1.1.0"
RUNS = pytest.mark.parametrize("options", [[], ["--check-config"]], ids=["start", "check-config"])


def assert_refused(config, options, message):
    """A run ends with status 1 and the configuration error alone on standard error, and leaves
    the directory as it was."""
    before = config.read_bytes()
    result = subprocess.run([AGENT_BIN, *options, "-c", str(config)], capture_output=True,
                            text=True, timeout=20)
    assert result.returncode == 1
    assert result.stderr == f"quarvel-snmp-agent: invalid agent configuration: {message}\n"
    assert result.stdout == ""
    assert config.read_bytes() == before
    assert os.listdir(config.parent) == [config.name]


@RUNS
def test_managed_row_outside_its_block_is_refused(tmp_path, options):
    # Written by hand after the block: the start-up rewrite would copy it into the block.
    body = ("  <!-- BEGIN QUARVEL MANAGED VACM -->\n  <!-- END QUARVEL MANAGED VACM -->\n"
            '  <vacmViewTreeFamily viewName="v-hand" subtree=".1.3.6.1.2.1.1"/>\n')
    config = write_config(tmp_path, free_udp_port(), body=body, properties={"vacm.enabled": "yes"})
    line = config.read_text().splitlines().index(body.splitlines()[-1]) + 1
    assert_refused(config, options,
                   f"managed element <vacmViewTreeFamily> on line {line} must stand between "
                   "<!-- BEGIN QUARVEL MANAGED VACM --> and <!-- END QUARVEL MANAGED VACM -->")


@RUNS
@pytest.mark.parametrize("block, element, outside", [
    ("USM USERS", '<user name="handuser" group="ops"/>',
     '  <group name="ops" securityLevel="noAuthNoPriv" readView="all"/>\n'),
    ("VACM", '<view name="v-hand" type="included" subtree=".1.3.6.1.2.1.1"/>', ""),
    ("EXTENSIONS", '<extend token="hand" command="/bin/true"/>', ""),
], ids=["usm-users", "vacm", "extensions"])
def test_ordinary_element_inside_a_block_is_refused(tmp_path, options, block, element, outside):
    # Written by hand into the block: the agent's rewrite of the block would drop it.
    begin = f"<!-- BEGIN QUARVEL MANAGED {block} -->"
    end = f"<!-- END QUARVEL MANAGED {block} -->"
    body = f"{outside}  {begin}\n    {element}\n  {end}\n"
    config = write_config(tmp_path, free_udp_port(), body=body,
                          properties={"vacm.enabled": "yes", "extend.enabled": "yes"})
    line = config.read_text().splitlines().index(f"    {element}") + 1
    name = element[1:].split(" ")[0]
    assert_refused(config, options,
                   f"element <{name}> on line {line} is not managed and must stand outside "
                   f"{begin} and {end}")


@RUNS
def test_system_text_over_255_octets_is_refused(tmp_path, options):
    # 128 characters, 256 octets.
    config = write_config(tmp_path, free_udp_port(), properties={"system.sysDescr": "\u00e9" * 128})
    assert_refused(config, options, "system.sysDescr must not exceed 255 octets")


def test_system_text_of_255_octets_is_served(tmp_path):
    descr = "d" * 255
    agent = Agent(write_config(tmp_path, free_udp_port(),
                               properties={"logging.level": "info", "system.sysDescr": descr}))
    try:
        result = net_snmp.run_community("snmpget", agent, SYS_DESCR)
        assert result.stdout == f'.{SYS_DESCR} = STRING: "{descr}"\n', result.stderr
    finally:
        agent.close()
