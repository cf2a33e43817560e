#!/usr/bin/env python3
"""Scale-out on one machine with real parts: replicas of tallycard on
loopback ports behind HAProxy, which health-checks each on /hello, loaded
by wrk through the balancer.

    deploy/scale_out.py [--binary build/tallycard] [--seconds 10] [--path /]
    deploy/scale_out.py --check      the rolling replacement only, shorter

Prints requests/s through the balancer for 1, 2 and 4 replicas (and for one
replica without it), then replaces each of 4 replicas in turn under steady
load (drained at the balancer, stopped, started anew, put back) and prints
the requests that failed. Exits 1 if any failed, 77 (skipped) when HAProxy
or wrk is missing and cannot be installed (root installs them).

Each replica is pinned to a CPU of its own, so it runs one worker and the
figures show what another replica adds; HAProxy and wrk get CPUs of their
own beside them. On a machine with fewer than 12 CPUs the sets overlap and
the figures say less.
"""

import argparse
import csv
import os
import pathlib
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

from loopback_tools import ensure_tools, free_port, listens, skip

REPO = pathlib.Path(__file__).resolve().parents[1]
BALANCER_THREADS = 4
LOAD_THREADS = 4
LOAD_CONNECTIONS = 64


def cpu_sets(replicas):
    """CPUs for the replicas (one each), the balancer and the load."""
    cpus = sorted(os.sched_getaffinity(0))
    take = lambda start, count: [cpus[(start + i) % len(cpus)] for i in range(count)]
    return (take(0, replicas), take(replicas, BALANCER_THREADS),
            take(replicas + BALANCER_THREADS, LOAD_THREADS))


def answers(port, path="/hello", timeout=0.5):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=timeout) as reply:
            return reply.status == 200
    except OSError:
        return False


def wait_until(condition, what, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise RuntimeError(f"timed out waiting for {what}")


class Replica:
    """One server process on a loopback port, pinned to one CPU."""

    def __init__(self, binary, port, cpu):
        self.binary, self.port, self.cpu = binary, port, cpu
        self.process = None

    def start(self):
        self.process = subprocess.Popen(
            ["taskset", "-c", str(self.cpu), self.binary, "-h", "127.0.0.1", "-p", str(self.port)],
            stderr=subprocess.DEVNULL)
        # Its own answer: a port freed by a stopped replica can be taken by
        # another program meanwhile, and the balancer must not send there.
        wait_until(lambda: self.process.poll() is None and listens(self.process.pid, self.port)
                   and answers(self.port), f"replica on port {self.port}")

    def stop(self):
        # SIGTERM ends the server at once; the balancer drained it first.
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


class Balancer:
    """HAProxy in front of the replicas, with its admin socket."""

    def __init__(self, work, replicas, cpus):
        self.port = free_port()
        self.socket_path = str(work / "haproxy.sock")
        servers = "\n".join(
            f"    server r{i} 127.0.0.1:{r.port} check inter 500ms fall 2 rise 1"
            for i, r in enumerate(replicas))
        config = work / "haproxy.cfg"
        config.write_text(f"""global
    nbthread {len(cpus)}
    cpu-map auto:1/1-{len(cpus)} {" ".join(map(str, cpus))}
    stats socket {self.socket_path} mode 600 level admin
    maxconn 4096

defaults
    mode http
    timeout connect 2s
    timeout client 30s
    timeout server 30s
    timeout http-keep-alive 10s
    # No retries: the replacement must lose nothing by its order alone
    # (drained, then stopped), not because a failed request is tried again.
    retries 0

frontend web
    bind 127.0.0.1:{self.port}
    default_backend replicas

backend replicas
    balance roundrobin
    option httpchk GET /hello
    http-check expect status 200
{servers}
""")
        self.process = subprocess.Popen(["haproxy", "-db", "-f", str(config)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            wait_until(lambda: all(s["status"] == "UP" for s in self.servers().values()),
                       "HAProxy to see every replica up")
        except (RuntimeError, OSError):
            self.stop()
            raise

    def command(self, line):
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.socket_path)
            s.sendall(line.encode() + b"\n")
            return b"".join(iter(lambda: s.recv(65536), b"")).decode()

    def servers(self):
        """{server name: its row of `show stat`}."""
        try:
            text = self.command("show stat")
        except OSError:
            return {"?": {"status": "starting"}}
        rows = csv.DictReader(text.lstrip("# ").splitlines())
        return {row["svname"]: row for row in rows
                if row["pxname"] == "replicas" and row["svname"] not in ("BACKEND", "FRONTEND")}

    def trouble(self):
        """HAProxy's own count of what went wrong, per server, for a run
        that failed requests: failed health checks, times marked down,
        connection and response errors, 5xx answers."""
        counters = ("chkfail", "chkdown", "econ", "eresp", "hrsp_5xx")
        text = self.command("show stat")
        rows = csv.DictReader(text.lstrip("# ").splitlines())
        found = []
        for row in rows:
            if row["pxname"] != "replicas":
                continue
            bad = [f"{c} {row[c]}" for c in counters if row.get(c) not in ("", "0", None)]
            if bad:
                found.append(f"{row['svname']}: {', '.join(bad)}")
        return "; ".join(found) or "nothing"

    def set_state(self, server, state):
        self.command(f"set server replicas/{server} state {state}")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def cpu_seconds(pids):
    """User and system CPU time the processes have used so far."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total / ticks


def load(port, path, seconds, cpus):
    """Starts wrk against the balancer; returns the process."""
    return subprocess.Popen(
        ["taskset", "-c", ",".join(map(str, cpus)), "wrk", "-t", str(LOAD_THREADS),
         "-c", str(LOAD_CONNECTIONS), "-d", f"{seconds}s", f"http://127.0.0.1:{port}{path}"],
        stdout=subprocess.PIPE, text=True)


def load_result(process):
    """(requests, requests/s, failed requests) from wrk's report."""
    out, _ = process.communicate(timeout=600)
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    failed = sum(int(n) for n in re.findall(r"(?:connect|read|write|timeout) (\d+)", out))
    non_2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    failed += int(non_2xx.group(1)) if non_2xx else 0
    if failed:
        print("  wrk: " + "; ".join(line.strip() for line in out.splitlines()
                                    if "errors" in line or "Non-2xx" in line))
    return requests, rate, failed


def throughput(binary, work, count, path, seconds, balanced=True):
    replica_cpus, balancer_cpus, load_cpus = cpu_sets(count)
    replicas = [Replica(binary, free_port(), cpu) for cpu in replica_cpus]
    balancer = None
    try:
        for replica in replicas:
            replica.start()
        port = replicas[0].port
        if balanced:
            balancer = Balancer(work, replicas, balancer_cpus)
            port = balancer.port
        # CPUs each part kept busy: which of them is the limit.
        parts = {"replicas": [r.process.pid for r in replicas]}
        if balancer:
            parts["HAProxy"] = [balancer.process.pid]
        before = {name: cpu_seconds(pids) for name, pids in parts.items()}
        started = time.monotonic()
        wrk = load(port, path, seconds, load_cpus)
        parts["wrk"] = [wrk.pid]
        before["wrk"] = 0.0
        time.sleep(seconds - 0.5)
        busy = {name: (cpu_seconds(pids) - before[name]) / (time.monotonic() - started)
                for name, pids in parts.items()}
        _, rate, failed = load_result(wrk)
        if failed and balancer:
            print(f"  HAProxy counted: {balancer.trouble()}")
        return rate, failed, busy
    finally:
        if balancer:
            balancer.stop()
        for replica in replicas:
            replica.stop()


def rolling_replacement(binary, work, count, path, settle):
    """Replaces each replica in turn under load; returns (requests, failed)."""
    replica_cpus, balancer_cpus, load_cpus = cpu_sets(count)
    replicas = [Replica(binary, free_port(), cpu) for cpu in replica_cpus]
    balancer = None
    wrk = None
    try:
        for replica in replicas:
            replica.start()
        balancer = Balancer(work, replicas, balancer_cpus)
        # Long enough for the whole replacement; ended by SIGINT, on which
        # wrk prints its report.
        wrk = load(balancer.port, path, 600, load_cpus)
        time.sleep(settle)
        for index, replica in enumerate(replicas):
            name = f"r{index}"
            started = time.monotonic()
            balancer.set_state(name, "drain")
            wait_until(lambda: balancer.servers()[name]["scur"] == "0", f"{name} to drain")
            balancer.set_state(name, "maint")
            replica.stop()
            replica.start()
            balancer.set_state(name, "ready")
            wait_until(lambda: balancer.servers()[name]["status"] == "UP", f"{name} to come back")
            print(f"  replaced {name} (port {replica.port}) in {time.monotonic() - started:.2f} s")
            time.sleep(settle)
        wrk.send_signal(signal.SIGINT)
        requests, _, failed = load_result(wrk)
        wrk = None
        if failed:
            print(f"  HAProxy counted: {balancer.trouble()}")
        return requests, failed
    finally:
        if wrk:
            wrk.kill()
            wrk.wait()
        if balancer:
            balancer.stop()
        for replica in replicas:
            replica.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", default=str(REPO / "build" / "tallycard"))
    parser.add_argument("--seconds", type=int, default=10, help="each throughput run")
    parser.add_argument("--path", default="/", help="what the load asks for")
    parser.add_argument("--check", action="store_true", help="the rolling replacement only, shorter")
    args = parser.parse_args()
    if not os.access(args.binary, os.X_OK):
        skip(f"no server binary at {args.binary}")
    ensure_tools({"haproxy": "haproxy", "wrk": "wrk"})

    with tempfile.TemporaryDirectory() as directory:
        work = pathlib.Path(directory)
        print(f"{os.cpu_count()} CPUs; wrk -t{LOAD_THREADS} -c{LOAD_CONNECTIONS} GET {args.path}; "
              f"HAProxy {BALANCER_THREADS} threads; one CPU per replica")
        if not args.check:
            print("                            requests/s  failed   CPUs busy")
            for count, balanced in ((1, False), (1, True), (2, True), (4, True)):
                rate, failed, busy = throughput(args.binary, work, count, args.path, args.seconds,
                                                balanced)
                where = "behind HAProxy" if balanced else "without a balancer"
                label = f"{count} replica{'s' if count > 1 else ''} {where}"
                cpus = ", ".join(f"{name} {value:.1f}" for name, value in busy.items())
                print(f"{label:27} {rate:10.0f} {failed:7}   {cpus}")
        count = 3 if args.check else 4
        print(f"rolling replacement of {count} replicas under load:")
        requests, failed = rolling_replacement(args.binary, work, count, args.path,
                                               settle=0.5 if args.check else 1.0)
        print(f"rolling replacement: {requests} requests, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
