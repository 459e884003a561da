"""NET-SNMP-EXTEND-MIB: configured commands read back, run on read and on set, their limits, and
rows created over SNMP that survive a restart."""

import re
import signal
import socket
import subprocess
import threading
import time
from xml.sax.saxutils import quoteattr

import pytest

import net_snmp
import snmp_wire as wire
from conftest import AGENT_BIN, Agent, free_udp_port, write_config

EXTEND = "1.3.6.1.4.1.8072.1.3.2"
SYS_DESCR = "1.3.6.1.2.1.1.1.0"
SYS_UP_TIME = "1.3.6.1.2.1.1.3.0"
PASSWORD = "e2e-extend-secret"


def index(token):
    return f"{len(token)}." + ".".join(str(octet) for octet in token.encode())


def config_column(column, token):
    return f"{EXTEND}.2.1.{column}.{index(token)}"


def output1(column, token):
    return f"{EXTEND}.3.1.{column}.{index(token)}"


def line(token, number):
    return f"{EXTEND}.4.1.2.{index(token)}.{number}"


OUTPUT_LINE, OUTPUT_FULL, NUM_LINES, RESULT = 1, 2, 3, 4


def extend_element(token, command, **attributes):
    extra = "".join(f" {name}={quoteattr(str(value))}" for name, value in attributes.items())
    return f"  <extend token={quoteattr(token)} command={quoteattr(command)}{extra}/>\n"


def values(result):
    """The value printed for each binding, without its type."""
    out = []
    for printed in result.stdout.splitlines():
        if " = " not in printed:
            continue
        value = printed.split(" = ", 1)[1]
        value = re.sub(r"^[A-Za-z0-9-]+: ", "", value)
        quoted = value.startswith('"') and value.endswith('"') and len(value) > 1
        out.append(value[1:-1].replace('\\"', '"') if quoted else value)
    return out


def tool(name, agent, *arguments, community="e2e-read", output="-On"):
    """One run of a tool over SNMPv2c, waiting long enough for commands that run on read."""
    return subprocess.run(
        [name, "-v2c", "-c", community, "-t", "10", "-r", "0", output, agent.address, *arguments],
        capture_output=True, text=True, timeout=30)


def get(agent, *oids):
    result = tool("snmpget", agent, *oids)
    assert result.returncode == 0, result.stderr
    return values(result)


def runs(path):
    return len(path.read_text().splitlines()) if path.exists() else 0


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    return tmp_path_factory.mktemp("extend")


@pytest.fixture(scope="module")
def agent(work):
    body = (
        extend_element("hello", "/bin/echo", args='hello "big world"')
        + extend_element("sh", "printf 'a\\r\\nb\\n'; exit 3", execType="shell")
        + extend_element("cached", f"echo run >> {work}/cached; echo cached", execType="shell",
                         cacheTimeSeconds=600)
        + extend_element("short", f"echo run >> {work}/short; echo short", execType="shell",
                         cacheTimeSeconds=1)
        + extend_element("slow", f"sleep 60 & echo $! > {work}/slow.pid; sleep 60",
                         execType="shell")
        + extend_element("big", "head -c 300 /dev/zero", execType="shell")
        + extend_element("stopped", f"echo run >> {work}/stopped", execType="shell",
                         status="notInService")
        # Rows of the configuration's own elements refuse every SET: a managed row can be run.
        + "<!-- BEGIN QUARVEL MANAGED EXTENSIONS -->\n"
        + extend_element("onset", f"echo run >> {work}/onset; echo triggered", execType="shell",
                         runType="run-on-set").replace("<extend ", "<managedExtend ")
        + "<!-- END QUARVEL MANAGED EXTENSIONS -->\n")
    started = Agent(write_config(work, free_udp_port(), body=body, properties={
        "extend.enabled": "yes",
        "extend.commandTimeoutMillis": "1000",
        "extend.maxOutputBytes": "256",
        "writeCommunity": "e2e-write",
        "logging.level": "info",
    }))
    yield started
    started.close()


def test_configured_exec_and_shell_rows_read_back(agent):
    assert get(agent, config_column(2, "hello"), config_column(3, "hello"),
               config_column(6, "hello"), config_column(6, "sh"), config_column(7, "onset"),
               config_column(20, "hello"), config_column(21, "hello"),
               config_column(21, "stopped")) == [
        "/bin/echo", 'hello "big world"', "1", "2", "2", "4", "1", "2"]
    assert get(agent, output1(OUTPUT_LINE, "hello"), output1(NUM_LINES, "hello"),
               output1(RESULT, "hello")) == ["hello big world", "1", "0"]
    assert get(agent, output1(OUTPUT_LINE, "sh"), line("sh", 1), line("sh", 2),
               output1(RESULT, "sh")) == ["a", "a", "b", "3"]
    full = tool("snmpget", agent, output1(OUTPUT_FULL, "sh"), output="-Ox")
    assert "61 0D 0A 62 0A" in full.stdout, full.stdout
    # Lines the output does not have are no instances: line 0, and past the line count.
    for missing in (line("sh", 0), line("sh", 3), line("hello", 2)):
        assert get(agent, missing)[0].startswith("No Such Instance"), missing


def test_walk_of_the_lines_runs_the_rows_it_reads(agent, work):
    walk = tool("snmpwalk", agent, f"{EXTEND}.4")
    assert walk.returncode == 0, walk.stderr
    assert f".{line('hello', 1)}" in net_snmp.oids(walk.stdout)
    assert runs(work / "stopped") == 0


def test_run_on_read_reruns_after_its_cache_time_and_not_before(agent, work):
    for _ in range(3):
        assert get(agent, output1(OUTPUT_LINE, "cached")) == ["cached"]
    assert runs(work / "cached") == 1
    assert get(agent, output1(RESULT, "short")) == ["0"]
    first = runs(work / "short")
    time.sleep(1.5)
    assert get(agent, output1(RESULT, "short")) == ["0"]
    assert runs(work / "short") == first + 1


def process_gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().split(") ")[1].startswith("Z")
    except FileNotFoundError:
        return True


def test_command_past_its_time_limit_is_killed_with_its_group(agent, work):
    assert get(agent, output1(RESULT, "slow"), output1(OUTPUT_LINE, "slow")) == ["-1", ""]
    background = int((work / "slow.pid").read_text())
    for _ in range(50):
        if process_gone(background):
            break
        time.sleep(0.1)
    assert process_gone(background)
    assert get(agent, SYS_DESCR)


def test_output_over_the_limit_reads_as_a_failed_run(agent):
    assert get(agent, output1(RESULT, "big"), output1(NUM_LINES, "big"),
               output1(OUTPUT_LINE, "big")) == ["-1", "0", ""]


def test_run_on_set_row_runs_only_when_triggered(agent, work):
    assert get(agent, output1(RESULT, "onset")) == ["-1"]
    assert runs(work / "onset") == 0
    assert "notWritable" in tool("snmpset", agent, config_column(7, "hello"), "i", "3",
                                 community="e2e-write").stderr
    result = tool("snmpset", agent, config_column(7, "onset"), "i", "3", community="e2e-write")
    assert result.returncode == 0, result.stderr
    for _ in range(100):
        if get(agent, output1(RESULT, "onset")) == ["0"]:
            break
        time.sleep(0.1)
    assert get(agent, output1(OUTPUT_LINE, "onset"), config_column(7, "onset")) == [
        "triggered", "2"]
    assert runs(work / "onset") == 1


def snmpset(agent, *assignments):
    arguments = [part for assignment in assignments for part in assignment]
    return tool("snmpset", agent, *arguments, community="e2e-write")


@pytest.mark.parametrize("storage, accepted", [(2, True), (3, False)])
def test_emptying_the_command_of_an_active_row(agent, storage, accepted):
    # Only a row the file holds must keep a command: the next start would refuse the file.
    token = f"empty-{storage}"
    created = snmpset(agent, (config_column(2, token), "s", "/bin/echo"),
                      (config_column(20, token), "i", str(storage)),
                      (config_column(21, token), "i", "4"))
    assert created.returncode == 0, created.stderr
    try:
        emptied = snmpset(agent, (config_column(2, token), "s", ""))
        if accepted:
            assert emptied.returncode == 0, emptied.stderr
            assert get(agent, config_column(2, token), config_column(21, token)) == ["", "1"]
        else:
            assert "wrongValue" in emptied.stderr, emptied.stderr
            assert get(agent, config_column(2, token)) == ["/bin/echo"]
    finally:
        snmpset(agent, (config_column(21, token), "i", "6"))


def writable_config(directory, body=""):
    """A configuration with extensions and a write community, holding `body`."""
    return write_config(directory, free_udp_port(), body=body, properties={
        "extend.enabled": "yes", "writeCommunity": "e2e-write", "logging.level": "info"})


def create_and_go(agent, token, command, args):
    created = snmpset(agent, (config_column(2, token), "s", command),
                      (config_column(3, token), "s", args), (config_column(21, token), "i", "4"))
    assert created.returncode == 0, created.stderr


def test_rows_created_with_snmpset_survive_a_restart(tmp_path):
    config = writable_config(tmp_path)
    first = Agent(config)
    try:
        create_and_go(first, "go", "/bin/echo", "went")
        for assignments in ([(config_column(21, "wait"), "i", "5")],
                            [(config_column(2, "wait"), "s", "echo waited"),
                             (config_column(6, "wait"), "i", "2")],
                            [(config_column(21, "wait"), "i", "1")],
                            [(config_column(2, "gone"), "s", "/bin/true"),
                             (config_column(20, "gone"), "i", "2"),
                             (config_column(21, "gone"), "i", "4")]):
            result = snmpset(first, *assignments)
            assert result.returncode == 0, result.stderr
        assert get(first, output1(OUTPUT_LINE, "wait")) == ["waited"]
    finally:
        first.close()
    assert "<managedExtend token=\"go\"" in config.read_text()
    assert "token=\"gone\"" not in config.read_text()
    second = Agent(config)
    try:
        assert get(second, output1(OUTPUT_LINE, "go"), output1(OUTPUT_LINE, "wait"),
                   config_column(21, "wait"), config_column(20, "go")) == [
            "went", "waited", "1", "3"]
        assert "No Such Instance" in get(second, config_column(21, "gone"))[0]
    finally:
        second.close()


def test_marker_text_in_cdata_is_not_a_marker_for_the_rewrite(tmp_path):
    # The begin marker's text inside a CDATA section before the real block: a rewrite from there
    # would cut the section in two and leave a file the agent refuses.
    body = (extend_element("kept", "/bin/true")
            + "  <![CDATA[\n  <!-- BEGIN QUARVEL MANAGED EXTENSIONS -->\n  ]]>\n"
            + "  <!-- BEGIN QUARVEL MANAGED EXTENSIONS -->\n"
            + extend_element("old", "/bin/echo").replace("<extend ", "<managedExtend ")
            + "  <!-- END QUARVEL MANAGED EXTENSIONS -->\n")
    config = writable_config(tmp_path, body)
    first = Agent(config)
    try:
        create_and_go(first, "new", "/bin/echo", "made")
    finally:
        first.close()
    checked = subprocess.run([AGENT_BIN, "--check-config", "-c", str(config)],
                             capture_output=True, text=True, timeout=20)
    assert checked.returncode == 0, checked.stderr + config.read_text()
    assert "<![CDATA[\n  <!-- BEGIN QUARVEL MANAGED EXTENSIONS -->\n  ]]>" in config.read_text()
    second = Agent(config)
    try:
        assert get(second, config_column(2, "kept"), config_column(2, "old"),
                   output1(OUTPUT_LINE, "new")) == ["/bin/true", "/bin/echo", "made"]
    finally:
        second.close()


def test_requester_without_read_access_never_starts_a_command(tmp_path):
    marker = tmp_path / "marker"
    body = (
        '  <view name="v-system" type="included" subTree=".1.3.6.1.2.1.1"/>\n'
        '  <view name="v-all" type="included" subTree=".1"/>\n'
        '  <group name="g-system" securityLevel="authNoPriv" readView="v-system"/>\n'
        '  <group name="g-all" securityLevel="authNoPriv" readView="v-all"/>\n'
        f'  <user name="u-system" group="g-system" auth="SHA" authPassword="{PASSWORD}"/>\n'
        f'  <user name="u-all" group="g-all" auth="SHA" authPassword="{PASSWORD}"/>\n'
        + extend_element("mark", f"echo run >> {marker}; echo marked", execType="shell"))
    agent = Agent(write_config(tmp_path, free_udp_port(), body=body, properties={
        "extend.enabled": "yes", "vacm.enabled": "yes", "logging.level": "info"}))

    def run(name, user, *arguments):
        return net_snmp.run(name, agent, user, *arguments, level="authNoPriv", auth="SHA",
                            auth_password=PASSWORD, timeout="10")

    try:
        denied = run("snmpget", "u-system", output1(OUTPUT_LINE, "mark"), line("mark", 1))
        assert denied.returncode == 0, denied.stderr
        assert run("snmpwalk", "u-system", EXTEND).returncode == 0
        assert run("snmpbulkwalk", "u-system", f"{EXTEND}.4").returncode == 0
        assert run("snmpwalk", "u-system", "1.3.6.1.2.1.1").returncode == 0
        assert not marker.exists()
        read = run("snmpget", "u-all", output1(OUTPUT_LINE, "mark"))
        assert "marked" in read.stdout
        assert runs(marker) == 1
    finally:
        agent.close()


@pytest.mark.parametrize("repetitions, runs_expected", [(9, 0), (10, 1), (1000, 1)])
def test_getbulk_runs_the_rows_its_walk_reaches(tmp_path, repetitions, runs_expected):
    # From nsExtendNumEntries.0 the walk passes the eight configuration columns of the row before
    # its first output instance, nsExtendOutput1Line.
    marker = tmp_path / "marker"
    agent = Agent(write_config(tmp_path, free_udp_port(), properties={
        "extend.enabled": "yes", "logging.level": "info"},
        body=extend_element("b", f"echo run >> {marker}; echo bulk", execType="shell")))
    try:
        result = tool("snmpbulkget", agent, "-Cn0", f"-Cr{repetitions}", f"{EXTEND}.1")
        assert result.returncode == 0, result.stderr
        assert runs(marker) == runs_expected
    finally:
        agent.close()


def test_slow_commands_run_side_by_side_and_neither_sets_nor_the_stop_wait_for_them(tmp_path):
    # More slow rows than the blocking pool has threads, each read by a request of its own.
    rows = 20
    body = "".join(extend_element(f"slow{i}", f"echo $$ > {tmp_path}/slow{i}.pid; sleep 300",
                                  execType="shell") for i in range(rows))
    agent = Agent(write_config(tmp_path, free_udp_port(), body=body, properties={
        "extend.enabled": "yes", "extend.maxConcurrentCommands": "32",
        "extend.commandTimeoutMillis": "300000", "writeCommunity": "e2e-write",
        "logging.level": "info"}))
    reads = [subprocess.Popen(
        ["snmpget", "-v2c", "-c", "e2e-read", "-t", "300", "-r", "0", agent.address,
         output1(RESULT, f"slow{i}")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for i in range(rows)]
    try:
        pid_files = [tmp_path / f"slow{i}.pid" for i in range(rows)]
        for _ in range(600):
            if all(path.exists() and path.read_text().strip() for path in pid_files):
                break
            time.sleep(0.1)
        pids = [int(path.read_text()) for path in pid_files if path.exists()]
        assert len(pids) == rows, "every command runs at once"
        # A SET that creates a row answers while all of them still run.
        created = subprocess.run(
            ["snmpset", "-v2c", "-c", "e2e-write", "-t", "10", "-r", "0", agent.address,
             config_column(21, "new"), "i", "5"], capture_output=True, text=True, timeout=30)
        assert created.returncode == 0, created.stderr
        assert not any(process_gone(pid) for pid in pids)
        # The stop abandons the commands: their groups are killed, nobody waits for them.
        assert agent.stop(signal.SIGTERM) == 0, agent.output()
        assert all(process_gone(pid) for pid in pids)
    finally:
        agent.close()
        for read in reads:
            read.kill()
            read.wait()


def ask_until(address, datagram, until, replies):
    """Sends `datagram` and waits for its reply, over and over until `until`; stops at the first
    request left unanswered."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
        client.settimeout(2)
        while time.monotonic() < until:
            client.sendto(datagram, address)
            try:
                replies.append(wire.decode(client.recv(65535)))
            except socket.timeout:
                return


def test_reads_racing_stored_outputs_leave_the_agent_serving(tmp_path):
    # Every GET of a row runs its command and stores the output, which replaces the rows that
    # every read scans for expired output first. Each GET reader has a row of its own, so runs
    # and stores go on side by side.
    rows = [f"fast{i}" for i in range(8)]
    agent = Agent(write_config(tmp_path, free_udp_port(), properties={
        "extend.enabled": "yes", "logging.level": "info"},
        body="".join(extend_element(token, "echo fast; echo two", execType="shell",
                                    cacheTimeSeconds=0) for token in rows)))
    try:
        address = wire.endpoint(agent.address)
        requests = ([wire.request(wire.GET, [output1(OUTPUT_LINE, token)]) for token in rows]
                    + [wire.request(wire.GET_NEXT, [SYS_DESCR])] * 8)
        until = time.monotonic() + 3
        replies = []
        readers = [threading.Thread(target=ask_until, args=(address, datagram, until, replies))
                   for datagram in requests]
        for reader in readers:
            reader.start()
        for reader in readers:
            reader.join()
        assert b"fast" in [reply.bindings[0][2] for reply in replies]
        answer = wire.exchange(address, wire.request(wire.GET, [SYS_UP_TIME]), timeout=5)
        assert answer is not None and answer.error_status == 0
        assert agent.stop(signal.SIGTERM) == 0
        assert "ERROR" not in agent.output()
    finally:
        agent.close()
