"""hrSWInstalledTable against `dpkg-query`, read from this host's dpkg database."""

import shutil
import signal
import subprocess

import pytest

from conftest import instances_served
from net_snmp import run_community
from test_host_resources import eventually

INSTALLED = "1.3.6.1.2.1.25.6"
INSTALLED_SOFTWARE = {"installedSoftware.enabled": "yes"}
UNKNOWN_DATE = "00 00 01 01 00 00 00 00"

needs_dpkg = pytest.mark.skipif(
    shutil.which("dpkg-query") is None, reason="needs a host with a dpkg database")


def ascii_lower(text):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


def truncate_utf8(text, limit):
    """The longest prefix of at most `limit` octets that ends on a character boundary."""
    return text.encode()[:limit].decode(errors="ignore")


def dpkg_rows():
    """The rows the agent should serve: (label, type, date) in hrSWInstalledIndex order."""
    listed = subprocess.run(
        ["dpkg-query", "-W", "-f", "${Status}\\t${Package}\\t${Architecture}\\t${Version}\\n"],
        capture_output=True, text=True, check=True).stdout
    packages = set()
    for line in listed.splitlines():
        status, package, architecture, version = line.split("\t")
        if status.endswith(" installed"):
            packages.add((package, architecture, version))
    ordered = sorted(packages, key=lambda p: (ascii_lower(p[0]), f"dpkg:{p[0]}:{p[1]}", p[2]))
    return [(truncate_utf8(f"{name} {version}" if version.strip() else name, 64), "4",
             UNKNOWN_DATE) for name, _, version in ordered]


def served_rows(agent):
    """{column: {row: value}} of one bulk walk of hrSWInstalledTable, strings as hex."""
    result = run_community("snmpbulkwalk", agent, "-Oe", "-Ox", "-Cr100", f".{INSTALLED}.3")
    assert result.returncode == 0, result.stderr
    columns = {}
    prefix = f".{INSTALLED}.3.1."
    cell = None
    for line in result.stdout.splitlines():
        oid, equals, value = line.partition(" = ")
        if not equals:
            # A long Hex-STRING goes on over the following lines.
            if cell:
                cell[0][cell[1]] += " " + line.strip()
            continue
        cell = None
        if oid.startswith(prefix) and not value.startswith("No more variables"):
            column, row = oid[len(prefix):].split(".")
            cell = (columns.setdefault(int(column), {}), int(row))
            cell[0][cell[1]] = value.split(": ", 1)[-1].strip()
    return columns


def scanned(agent):
    """hrSWInstalledLastUpdateTime.0 once the first scan is published, else None."""
    result = run_community("snmpget", agent, "-Ov", "-Ot", f".{INSTALLED}.2.0")
    return result.returncode == 0 and result.stdout.strip() not in ("", "0") and result


@needs_dpkg
def test_installed_software_agrees_with_dpkg(start_agent):
    agent = start_agent(properties=INSTALLED_SOFTWARE)
    assert eventually(lambda: scanned(agent)), "no scan published"
    expected = dpkg_rows()
    columns = served_rows(agent)
    rows = sorted(columns[1])
    assert rows == list(range(1, len(expected) + 1))
    assert all(columns[1][row] == str(row) for row in rows)
    assert all(columns[3][row] == ".0.0" for row in rows)
    served = [(bytes.fromhex(columns[2][row]).decode(), columns[4][row], columns[5][row])
              for row in rows]
    assert served == expected
    # The first scan is the last change.
    change = run_community("snmpget", agent, "-Ov", "-Ot", f".{INSTALLED}.1.0", f".{INSTALLED}.2.0")
    last_change, last_update = change.stdout.split()
    assert 0 < int(last_change) <= int(last_update)


@needs_dpkg
def test_installed_software_refuses_sets(start_agent):
    agent = start_agent(properties={**INSTALLED_SOFTWARE, "writeCommunity": "e2e-write"})
    assert eventually(lambda: scanned(agent)), "no scan published"
    result = run_community("snmpset", agent, f".{INSTALLED}.3.1.2.1", "s", "x",
                           community="e2e-write")
    assert "notWritable" in result.stdout + result.stderr


@needs_dpkg
def test_over_the_managed_instance_limit_the_table_is_served_cut_to_its_first_rows(start_agent,
                                                                                   tmp_path):
    # Room beside everything else the agent serves for the two scalars and ten packages of five
    # columns each.
    limit = instances_served(tmp_path / "without") + 2 + 5 * 10
    agent = start_agent(properties={**INSTALLED_SOFTWARE, "maxManagedInstances": str(limit)})
    assert eventually(lambda: scanned(agent)), "no scan published"
    expected = dpkg_rows()
    columns = served_rows(agent)
    rows = sorted(columns[1])
    assert 0 < len(rows) < len(expected)
    assert rows == list(range(1, len(rows) + 1))
    served = [(bytes.fromhex(columns[2][row]).decode(), columns[4][row], columns[5][row])
              for row in rows]
    assert served == expected[:len(rows)]
    assert agent.stop(signal.SIGTERM) == 0
    assert (f"provider host-resources-installed-software is over the managed instance limit "
            f"{limit}: table HOST-RESOURCES-MIB::hrSWInstalledTable is served cut to its first "
            f"{5 * len(rows)} of {5 * len(expected)} instances" in agent.output())
