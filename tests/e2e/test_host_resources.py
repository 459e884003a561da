"""The host-resources tables and the hrSystem group against the live host, with net-snmp tools."""

import os
import re
import shutil
import signal
import struct
import subprocess
import time

import pytest

import snmp_wire as wire
from conftest import Agent, free_udp_port, write_config
from net_snmp import run_community

HR = "1.3.6.1.2.1.25"
HOST_RESOURCES = {
    "storage.enabled": "yes",
    "processor.enabled": "yes",
    "hostSystem.enabled": "yes",
    "storage.refreshIntervalMillis": "300",
    "processor.refreshIntervalMillis": "300",
    "hostSystem.refreshIntervalMillis": "300",
}


def walk(agent, subtree):
    """{oid suffix below `subtree`: value text} of an snmpbulkwalk."""
    result = run_community("snmpbulkwalk", agent, "-Oe", f".{subtree}")
    assert result.returncode == 0, result.stderr
    values = {}
    for line in result.stdout.splitlines():
        if " = " not in line:
            continue
        oid, value = line.split(" = ", 1)
        prefix = f".{subtree}."
        if oid.startswith(prefix):
            values[oid[len(prefix):]] = value.split(": ", 1)[-1].strip().strip('"')
    return values


def table(agent, entry):
    """{column: {row index text: value}} of one table entry OID."""
    rows = {}
    for suffix, value in walk(agent, entry).items():
        column, row = suffix.split(".", 1)
        rows.setdefault(int(column), {})[row] = value
    return rows


def eventually(condition, bound=30):
    """Polls until `condition` holds; a liveness bound, never a timing assertion."""
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


def test_hr_system_scalars_describe_the_host(start_agent):
    agent = start_agent(properties=HOST_RESOURCES)
    values = eventually(lambda: (lambda v: v if v.get("6.0", "0") != "0" else None)(
        walk(agent, f"{HR}.1")))
    # hrSystemInitialLoadDevice (3.0) only answers when / is on a disk partition.
    assert {"1.0", "2.0", "4.0", "5.0", "6.0", "7.0"} <= values.keys()
    threads_max = int(open("/proc/sys/kernel/threads-max").read())
    assert int(values["7.0"]) == min(threads_max, 2147483647)
    assert int(values["6.0"]) > 0
    # DateAndTime with its zone: 11 octets.
    assert len(values["2.0"].split()) == 11
    cmdline = open("/proc/cmdline", "rb").read().strip()
    if cmdline.isascii() and b'"' not in cmdline:
        assert values["4.0"] == cmdline[:128].decode()


def test_storage_tables_agree_with_the_host(start_agent):
    agent = start_agent(properties=HOST_RESOURCES)
    storage = eventually(lambda: (lambda t: t if 3 in t and "31" in t.get(3, {}) else None)(
        table(agent, f"{HR}.2.3.1")))
    assert storage[3]["1"] == "Physical memory"
    mem_total_kib = int(re.search(r"MemTotal:\s+(\d+)", open("/proc/meminfo").read()).group(1))
    assert int(storage[4]["1"]) * int(storage[5]["1"]) == mem_total_kib * 1024
    processors = sum(1 for line in open("/proc/cpuinfo") if line.startswith("processor"))
    loads = table(agent, f"{HR}.3.3.1")[2]
    assert len(loads) == processors
    assert all(0 <= int(load) <= 100 for load in loads.values())
    mount_points = table(agent, f"{HR}.3.8.1")[2]
    assert "/" in mount_points.values()


needs_root = pytest.mark.skipif(
    os.geteuid() != 0 or shutil.which("unshare") is None, reason="needs root and unshare")


def in_namespace(pid, *command, check=True):
    return subprocess.run(["nsenter", "-t", str(pid), "-m", *command], capture_output=True,
                          text=True, check=check)


def mbr_with_two_partitions(path, size):
    """A disk image with an MBR of two Linux partitions: 1 MiB-16 MiB and 16 MiB-40 MiB."""
    with open(path, "wb") as image:
        image.truncate(size)
        entries = b""
        for start, sectors in ((2048, 30720), (32768, 49152)):
            entries += struct.pack("<B3sB3sII", 0, b"\0\0\0", 0x83, b"\0\0\0", start, sectors)
        image.seek(446)
        image.write(entries + b"\0" * 32 + b"\x55\xaa")


def df_bytes(pid, mount_point):
    out = in_namespace(pid, "df", "-B1", "--output=size,avail", mount_point).stdout.split()
    return int(out[2]), int(out[3])


@needs_root
def test_mounts_in_a_private_namespace(tmp_path):
    base = tmp_path / "mnt"
    for name in ("a", "b", "bind", "c", "loop"):
        (base / name).mkdir(parents=True)
    config = write_config(tmp_path, free_udp_port(), properties=HOST_RESOURCES)
    # The agent runs in a mount namespace of its own; the test changes its mounts with nsenter.
    agent = Agent(config, prefix=("unshare", "-m", "--propagation", "private"))
    try:
        pid = agent.process.pid
        in_namespace(pid, "mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", str(base / "a"))
        in_namespace(pid, "mount", "-t", "tmpfs", "-o", "size=8m,ro", "tmpfs", str(base / "b"))
        in_namespace(pid, "mount", "--bind", str(base / "a"), str(base / "bind"))
        loop = None
        image = tmp_path / "disk.img"
        mbr_with_two_partitions(image, 48 << 20)
        attached = subprocess.run(["losetup", "--find", "--show", "--partscan", str(image)],
                                  capture_output=True, text=True)
        if attached.returncode == 0:
            loop = attached.stdout.strip()
            subprocess.run(["partx", "-u", loop], capture_output=True)
        if loop and not os.path.exists(loop + "p2"):
            # No partition device nodes without udev (some containers): disks are not checked.
            subprocess.run(["losetup", "-d", loop], capture_output=True)
            loop = None
        if loop:
            for part in ("p1", "p2"):
                subprocess.run(["mkfs.ext4", "-q", "-F", loop + part], check=True,
                               capture_output=True)
            in_namespace(pid, "mount", loop + "p1", str(base / "loop"))
        try:
            check_namespace_tables(agent, pid, base, loop)
        finally:
            if loop:
                in_namespace(pid, "umount", str(base / "loop"), check=False)
                subprocess.run(["losetup", "-d", loop], capture_output=True)
    finally:
        agent.close()


def octet_column(agent, column):
    """{row index text: value octets} of one column, walked with GETNEXT: the values as they are,
    white space and all."""
    address = wire.endpoint(agent.address)
    values = {}
    name = column
    while True:
        reply = wire.exchange(address, wire.request(wire.GET_NEXT, [name]), timeout=5)
        assert reply is not None
        (oid, tag, content), = reply.bindings
        if not oid.startswith(column + ".") or tag != wire.OCTET_STRING:
            return values
        values[oid[len(column) + 1:]] = content
        name = oid


@needs_root
def test_mount_points_named_with_white_space_and_backslashes(tmp_path):
    # The kernel's mount table escapes a blank, tab, line feed and backslash in a mount point and
    # writes a carriage return as it is; the text "\040" in a name has its backslash escaped.
    names = ("a blank", "a\ttab", "a\nline feed", "a\\backslash", "the text \\040",
             "a\rcarriage return")
    base = tmp_path / "mnt"
    for name in names:
        (base / name).mkdir(parents=True)
    config = write_config(tmp_path, free_udp_port(), properties=HOST_RESOURCES)
    agent = Agent(config, prefix=("unshare", "-m", "--propagation", "private"))
    try:
        pid = agent.process.pid
        for name in names:
            in_namespace(pid, "mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(base / name))
        expected = {os.fsencode(base / name) for name in names}
        points = eventually(lambda: (lambda p: p if expected <= set(p.values()) else None)(
            octet_column(agent, f"{HR}.3.8.1.2")))
        assert points, f"hrFSMountPoint lacks some of {sorted(expected)}"
        descriptions = octet_column(agent, f"{HR}.2.3.1.3")
        served = {row: point for row, point in points.items() if point in expected}
        assert sorted(served.values()) == sorted(expected)
        # hrFSIndex is the hrStorageIndex of the same mount.
        assert {row: descriptions.get(row) for row in served} == served
    finally:
        agent.close()


def fs_rows(agent):
    """{mount point: hrFSIndex}, {hrFSIndex: hrFSAccess}."""
    fs = table(agent, f"{HR}.3.8.1")
    return ({point: int(index) for index, point in fs.get(2, {}).items()},
            {int(index): int(access) for index, access in fs.get(5, {}).items()})


def check_namespace_tables(agent, pid, base, loop):
    a, b, bind, c, on_loop = (str(base / name) for name in ("a", "b", "bind", "c", "loop"))
    expected = {a, b, bind, on_loop} if loop else {a, b, bind}
    indexes = eventually(lambda: (lambda i: i if expected <= i[0].keys() else None)(
        fs_rows(agent)))
    points, access = indexes
    storage = table(agent, f"{HR}.2.3.1")
    for point in (a, b, bind):
        row = str(points[point])
        assert storage[3][row] == point
        assert storage[2][row] == ".1.3.6.1.2.1.25.2.1.8"  # hrStorageRamDisk
        total, avail = df_bytes(pid, point)
        unit = int(storage[4][row])
        assert int(storage[5][row]) * unit == total
        assert int(storage[6][row]) * unit == total - avail
    assert access[points[b]] == 2 and access[points[a]] == 1
    assert points[a] != points[bind]

    if loop:
        name = os.path.basename(loop)
        devices = table(agent, f"{HR}.3.2.1")
        disk = next(int(i) for i, descr in devices[3].items() if descr == name)
        disk_storage = table(agent, f"{HR}.3.6.1")
        lsblk = subprocess.run(["lsblk", "-b", "-n", "-l", "-o", "NAME,SIZE", loop],
                               capture_output=True, text=True, check=True).stdout.split()
        sizes = dict(zip(lsblk[0::2], (int(s) for s in lsblk[1::2])))
        assert int(disk_storage[4][str(disk)]) == sizes[name] // 1024
        partitions = table(agent, f"{HR}.3.7.1")
        mine = {label: row for row, label in partitions[2].items()
                if row.startswith(f"{disk}.")}
        assert sorted(mine) == [name + "p1", name + "p2"]
        for label, row in mine.items():
            assert int(partitions[4][row]) == sizes[label] // 1024
        assert int(partitions[5][mine[name + "p1"]]) == points[on_loop]
        assert int(partitions[5][mine[name + "p2"]]) == 0

    # One mount goes, one comes: the others keep their indexes, the new one gets a new number.
    in_namespace(pid, "umount", b)
    in_namespace(pid, "mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", c)
    after, _ = eventually(lambda: (lambda i: i if c in i[0] and b not in i[0] else None)(
        fs_rows(agent)))
    assert after[a] == points[a] and after[bind] == points[bind]
    assert after[c] > max(points.values())


def fuse_available():
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
        return shutil.which("nsenter") is not None
    except OSError:
        return False


# A FUSE mount whose server never answers: the descriptor is held by a process that never reads.
DEAD_FUSE = ('exec 3<>/dev/fuse && mount -t fuse -o fd=3,rootmode=40000,user_id=0,group_id=0 '
             'deadfuse "$0" && ')
STOP_BOUND = 10  # seconds


@needs_root
@pytest.mark.skipif(not fuse_available(), reason="needs /dev/fuse")
@pytest.mark.parametrize("mounted", ["at_start", "while_serving"])
def test_a_fuse_mount_that_never_answers_holds_neither_the_refresh_nor_the_stop(tmp_path, mounted):
    dead, later = tmp_path / "dead", tmp_path / "later"
    dead.mkdir()
    later.mkdir()
    config = write_config(tmp_path, free_udp_port(), properties=HOST_RESOURCES)
    # The leak check at exit stops every thread first, and cannot stop one that the kernel holds
    # in the FUSE call: it would wait for ever, so it is off for this process.
    leak_check_off = f"ASAN_OPTIONS={os.environ.get('ASAN_OPTIONS', '')}:detect_leaks=0"
    prefix = ["env", leak_check_off, "unshare", "-m", "--propagation", "private"]
    if mounted == "at_start":
        # The agent itself inherits the descriptor and never reads it.
        prefix += ["sh", "-c", DEAD_FUSE + 'exec "$@"', str(dead)]
    agent = Agent(config, prefix=prefix)
    holder = None
    try:
        pid = agent.process.pid
        if mounted == "while_serving":
            assert eventually(lambda: "/" in fs_rows(agent)[0])
            holder = subprocess.Popen(["nsenter", "-t", str(pid), "-m", "sh", "-c",
                                       DEAD_FUSE + "exec sleep 600", str(dead)])
        # The dead mount has its file-system row and no storage row; the refresh goes on past it.
        assert eventually(lambda: str(dead) in fs_rows(agent)[0])
        in_namespace(pid, "mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", str(later))
        storage = eventually(lambda: (lambda s: s if str(later) in s.get(3, {}).values() else None)(
            table(agent, f"{HR}.2.3.1")))
        assert str(later) in storage[3].values()
        assert str(dead) not in storage[3].values()
        points, _ = fs_rows(agent)
        assert str(dead) in points
        warning = f"mounted at {dead} did not return"
        assert warning in agent.output() or agent.wait_for_line(warning), agent.output()
        time.sleep(1)  # a few more refreshes: the held call is not made again, so no second line

        started = time.monotonic()
        assert agent.stop(signal.SIGTERM) == 0
        assert time.monotonic() - started < STOP_BOUND  # a bound against a hang, not a timing
        assert agent.output().count(warning) == 1
    finally:
        agent.close()
        if holder:
            holder.kill()
            holder.wait()


# $1 FUSE mounts under $0 (dead0, dead1, ...) whose servers never answer and a tmpfs behind them
# ($0/behind), then the command after: it inherits the descriptors and never reads them.
DEAD_FUSE_MOUNTS = ('for ((i = 0; i < $1; i++)); do mkdir "$0/dead$i" && exec {fd}<>/dev/fuse && '
                    'mount -t fuse -o fd=$fd,rootmode=40000,user_id=0,group_id=0 deadfuse '
                    '"$0/dead$i" || exit 1; done; mkdir "$0/behind" && '
                    'mount -t tmpfs -o size=1m tmpfs "$0/behind" && shift && exec "$@"')
SIZING_LIMIT = 1  # seconds, the agent's time limit on sizing a mount


@needs_root
@pytest.mark.skipif(not fuse_available(), reason="needs /dev/fuse")
def test_many_dead_fuse_mounts_cost_one_limit_and_a_path_mounted_again_is_sized(tmp_path):
    count = 20
    base, later = tmp_path / "mnt", tmp_path / "later"
    base.mkdir()
    later.mkdir()
    dead = [str(base / f"dead{i}") for i in range(count)]
    config = write_config(tmp_path, free_udp_port(), properties=HOST_RESOURCES)
    leak_check_off = f"ASAN_OPTIONS={os.environ.get('ASAN_OPTIONS', '')}:detect_leaks=0"
    started = time.monotonic()
    agent = Agent(config, prefix=["env", leak_check_off, "unshare", "-m", "--propagation",
                                  "private", "bash", "-c", DEAD_FUSE_MOUNTS, str(base),
                                  str(count)])
    try:
        # A bound against one limit per dead mount at start-up, not a timing.
        assert time.monotonic() - started < count * SIZING_LIMIT, agent.output()
        pid = agent.process.pid
        points, _ = fs_rows(agent)
        assert set(dead) <= points.keys()
        storage = table(agent, f"{HR}.2.3.1")
        assert not set(dead) & set(storage[3].values())
        assert str(base / "behind") in storage[3].values()

        # A tmpfs mounted later, and one mounted over a dead mount unmounted lazily (as an
        # operator clears a hung mount), are sized within a few refreshes.
        replaced = dead[0]
        in_namespace(pid, "mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", str(later))
        in_namespace(pid, "umount", "-l", replaced)
        in_namespace(pid, "mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", replaced)
        storage = eventually(lambda: (lambda s: s if {str(later), replaced} <= set(
            s.get(3, {}).values()) else None)(table(agent, f"{HR}.2.3.1")))
        assert storage, agent.output()
        assert not set(dead[1:]) & set(storage[3].values())
        points, _ = fs_rows(agent)
        assert set(dead) <= points.keys()
        time.sleep(1)  # a few more refreshes: no held call is made again, so no second line

        started = time.monotonic()
        assert agent.stop(signal.SIGTERM) == 0
        assert time.monotonic() - started < STOP_BOUND  # a bound against a hang, not a timing
        output = agent.output()
        for path in dead:
            assert output.count(f"mounted at {path} did not return") == 1, path
    finally:
        agent.close()


def thread_calls(pid):
    """{system call number, or "running": threads of process `pid` in it}."""
    calls = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/syscall") as syscall:
                call = syscall.read().split()[0]
        except (OSError, IndexError):
            call = "gone"
        calls[call] = calls.get(call, 0) + 1
    return calls


@needs_root
@pytest.mark.skipif(not fuse_available(), reason="needs /dev/fuse")
@pytest.mark.parametrize("storage", ["yes", "no"])
def test_a_mount_behind_many_dead_ones_is_sized_at_start_up(tmp_path, storage):
    count = 1000
    base = tmp_path / "mnt"
    base.mkdir()
    # No refresh after start-up's: what it sized is what the first read sees. Without storage,
    # the start-up line alone sizes the mounts.
    properties = {**HOST_RESOURCES, "storage.enabled": storage, "processor.enabled": storage,
                  "storage.refreshIntervalMillis": "600000"}
    config = write_config(tmp_path, free_udp_port(), properties=properties)
    leak_check_off = f"ASAN_OPTIONS={os.environ.get('ASAN_OPTIONS', '')}:detect_leaks=0"
    agent = Agent(config, prefix=["env", leak_check_off, "unshare", "-m", "--propagation",
                                  "private", "bash", "-c", DEAD_FUSE_MOUNTS, str(base),
                                  str(count)])
    try:
        # One sizing thread per dead mount at most, beside a few of the pass's and the agent's own.
        threads = thread_calls(agent.process.pid)
        assert sum(threads.values()) <= count + os.cpu_count() + 64, threads
        if storage == "yes":
            rows = table(agent, f"{HR}.2.3.1")[3].values()
            assert str(base / "behind") in rows, agent.output()
            assert not {str(base / f"dead{i}") for i in range(count)} & set(rows)
        assert agent.stop(signal.SIGTERM) == 0
    finally:
        agent.close()


def pids_cgroup():
    """A cgroup folder whose children may have a task limit of their own (pids.max), or None."""
    v1 = "/sys/fs/cgroup/pids"
    if os.path.exists(os.path.join(v1, "cgroup.procs")):
        return v1
    try:
        with open("/sys/fs/cgroup/cgroup.subtree_control") as controllers:
            return "/sys/fs/cgroup" if "pids" in controllers.read().split() else None
    except OSError:
        return None


def cgroup_file(group, name):
    with open(os.path.join(group, name)) as file:
        return file.read()


@needs_root
@pytest.mark.skipif(not fuse_available(), reason="needs /dev/fuse")
@pytest.mark.skipif(pids_cgroup() is None, reason="needs the pids cgroup controller")
def test_the_agent_serves_on_when_dead_mounts_take_every_thread_the_host_allows(tmp_path):
    # A task limit that leaves the agent's own threads room, and dead mounts past what is left:
    # sizing them runs into the limit.
    limit = os.cpu_count() + 60
    dead = limit + 20
    group = os.path.join(pids_cgroup(), f"quarvel-e2e-{os.getpid()}")
    os.mkdir(group)
    base = tmp_path / "mnt"
    base.mkdir()
    config = write_config(tmp_path, free_udp_port(), properties=HOST_RESOURCES)
    leak_check_off = f"ASAN_OPTIONS={os.environ.get('ASAN_OPTIONS', '')}:detect_leaks=0"
    agent = None
    try:
        with open(os.path.join(group, "pids.max"), "w") as limit_file:
            limit_file.write(str(limit))
        enter = f'echo $$ > {group}/cgroup.procs && exec "$@"'
        agent = Agent(config, prefix=["sh", "-c", enter, "sh", "env", leak_check_off, "unshare",
                                      "-m", "--propagation", "private", "bash", "-c",
                                      DEAD_FUSE_MOUNTS, str(base), str(dead)])
        assert eventually(lambda: int(cgroup_file(group, "pids.current")) >= limit - 1,
                          bound=10), "the limit was never reached"
        # Refreshes go on while the limit holds: the agent serves on and never exits.
        for _ in range(5):
            result = run_community("snmpget", agent, "1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.25.1.6.0")
            assert result.returncode == 0 and "Timeticks" in result.stdout, agent.output()
            time.sleep(0.5)
        assert agent.process.poll() is None, agent.output()
        assert agent.stop(signal.SIGTERM) == 0, agent.output()
    finally:
        if agent:
            agent.close()
        eventually(lambda: not cgroup_file(group, "cgroup.procs").strip(), bound=10)
        os.rmdir(group)
