#!/usr/bin/python3
"""Holds TCP connections and UDP sockets open on the loopback interface while a command runs.

TCP: CONNECTIONS established sockets, half of them clients connected to listeners on 127.0.0.1
and half the server ends those listeners accepted (each one a row of tcpConnTable). UDP: SOCKETS
sockets bound to 127.0.0.1. The sockets are spread over child processes holding at most
SOCKETS_PER_HOLDER each, below the usual open-file limit. Run it inside the network namespace
under test (bench/network_refresh and bench/network_walk do); it exits with the command's status.

usage: bench/hold_sockets.py CONNECTIONS SOCKETS COMMAND..."""

import os
import resource
import socket
import subprocess
import sys

SOCKETS_PER_HOLDER = 10_000


def tcp_pairs(pairs):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    held = [listener]
    for _ in range(pairs):
        client = socket.create_connection(listener.getsockname())
        server, _ = listener.accept()
        held += [client, server]
    return held


def udp_sockets(count):
    held = []
    for _ in range(count):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", 0))
        held.append(sock)
    return held


def hold(open_sockets, count, holders):
    """Opens sockets in a child process that keeps them until the returned pipe end closes;
    `holders` are the pipe ends of the children started before, which this one must not keep."""
    ready_read, ready_write = os.pipe()
    stop_read, stop_write = os.pipe()
    if os.fork() == 0:
        for end in holders + [ready_read]:
            os.close(end)
        os.close(stop_write)
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        held = open_sockets(count)
        os.write(ready_write, b"1")
        os.read(stop_read, 1)
        del held
        os._exit(0)
    os.close(ready_write)
    os.close(stop_read)
    if os.read(ready_read, 1) != b"1":
        sys.exit("a socket holder failed")
    os.close(ready_read)
    return stop_write


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    connections, sockets = int(sys.argv[1]), int(sys.argv[2])
    holders = []
    pairs_per_holder = SOCKETS_PER_HOLDER // 2
    for first in range(0, connections // 2, pairs_per_holder):
        holders.append(hold(tcp_pairs, min(pairs_per_holder, connections // 2 - first), holders))
    for first in range(0, sockets, SOCKETS_PER_HOLDER):
        holders.append(hold(udp_sockets, min(SOCKETS_PER_HOLDER, sockets - first), holders))
    print(f"holding {connections} TCP connections and {sockets} UDP sockets", flush=True)
    status = subprocess.call(sys.argv[3:])
    for stop in holders:
        os.close(stop)
    while True:
        try:
            os.wait()
        except ChildProcessError:
            break
    sys.exit(status)


if __name__ == "__main__":
    main()
