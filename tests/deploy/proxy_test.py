#!/usr/bin/env python3
"""Runs the README's reverse-proxy recipes (deploy/proxy/nginx.conf and
deploy/proxy/haproxy.cfg, the latter after Debian's own global section) for
real in front of tallycard, on loopback ports with a certificate made here,
and checks that what tallycard answers comes through TLS unchanged: the
page, the assets, a range, the conditional answers, the errors and the
redirect, with the same status, body and the headers that describe it.
Also each thing the recipes promise, through the proxy: compression of
every compressible type, fonts included, never of a range; Cache-Control
on /static/ answers 200, 206 and 304 only (a 404 is not cacheable); HSTS
and nosniff; IPv6 listeners; a JSON access log without /hello; the
redirect from plain HTTP; metrics on the loopback and nowhere else; a
flood of queries with semicolons answered without one warning line from
tallycard; the per-client request limit at its figure (and HAProxy's
connection limit), other clients served meanwhile; HAProxy chrooted and
running as its own user.

    proxy_test.py TALLYCARD_BINARY

Exits 0 when all holds, 1 otherwise, 77 (skipped) when not root (HAProxy
drops to its user) or when nginx, HAProxy or openssl is missing and cannot
be installed. About 5 s.
"""

import gzip
import http.client
import json
import os
import pwd
import re
import pathlib
import socket
import ssl
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "deploy"))
from loopback_tools import ensure_tools, free_port, listening_addresses, skip  # noqa: E402
FONT = "/static/public/fonts/static/HankenGrotesk-Bold.ttf"
STYLESHEET = "/static/public/out.css"
# Headers that describe the answer's body: a proxy must not change them
# (Content-Length only where tallycard sends one; framing is the proxy's).
DESCRIBING = ("content-type", "content-range", "accept-ranges", "location")
ICON = "/static/public/images/icon-memory.svg"
# Statuses whose asset answers a cache may keep.
CACHEABLE = (200, 206, 304)
SEMICOLON_QUERY = "/hello?a=1;b=2"
WARNING = b"URL query contains semicolon"
# Requests of the semicolon flood: under the request limit, so that each
# is answered.
FLOOD = 60

CASES = [
    ("the page", "/", {}),
    ("/hello", "/hello", {}),
    ("the stylesheet", STYLESHEET, {}),
    ("a font", FONT, {}),
    ("an icon", ICON, {}),
    ("a directory listing", "/static/public/", {}),
    ("a range of the font", FONT, {"Range": "bytes=100-1099"}),
    ("a range past the end", FONT, {"Range": "bytes=999999-"}),
    ("If-None-Match: * (304)", STYLESHEET, {"If-None-Match": "*"}),
    ("If-Match that fails (412)", STYLESHEET, {"If-Match": '"v1"'}),
    ("a missing file (404)", "/static/public/nope.css", {}),
    ("the /static redirect", "/static", {}),
]


class Failed(Exception):
    pass


def wait_for_port(port, process, what):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise Failed(f"{what} ended at start-up (status {process.returncode})")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise Failed(f"{what} does not listen on {port}")


def substitute(text, replacements):
    """The recipe with each of its site-specific values replaced; a value
    the recipe no longer holds fails, so the test follows the recipe."""
    for old, new in replacements:
        if old not in text:
            raise Failed(f"the recipe no longer contains {old!r}")
        text = text.replace(old, new)
    return text


def start_nginx(work, ports, cert, key):
    site = substitute((REPO / "deploy/proxy/nginx.conf").read_text(), [
        ("server 127.0.0.1:8080;", f"server 127.0.0.1:{ports['upstream']};"),
        ("listen 80;", f"listen 127.0.0.1:{ports['plain']};"),
        ("listen [::]:80;", f"listen [::1]:{ports['plain']};"),
        ("listen 443 ssl http2;", f"listen 127.0.0.1:{ports['tls']} ssl http2;"),
        ("listen [::]:443 ssl http2;", f"listen [::1]:{ports['tls']} ssl http2;"),
        ("listen 127.0.0.1:8081;", f"listen 127.0.0.1:{ports['metrics']};"),
        ("listen [::1]:8081;", f"listen [::1]:{ports['metrics']};"),
        ("/etc/ssl/certs/tallycard.example.com.pem", str(cert)),
        ("/etc/ssl/private/tallycard.example.com.key", str(key)),
        ("/var/log/nginx/", f"{work}/"),
    ])
    (work / "tallycard.conf").write_text(site)
    temp = " ".join(f"{kind}_temp_path {work}/{kind};"
                    for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    (work / "nginx.conf").write_text(f"""daemon off;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 256; }}
http {{
    {temp}
    include {work}/tallycard.conf;
}}
""")
    check = subprocess.run(["nginx", "-t", "-q", "-p", str(work), "-c", str(work / "nginx.conf")],
                           capture_output=True, text=True)
    if check.returncode != 0:
        raise Failed(f"nginx rejects the recipe: {check.stderr.strip()}")
    process = subprocess.Popen(["nginx", "-p", str(work), "-c", str(work / "nginx.conf")],
                               stderr=subprocess.DEVNULL)
    return process, lambda: (work / "tallycard.access.log").read_text(), "/nginx_status"


def debian_global(work):
    """Debian's own global section of /etc/haproxy/haproxy.cfg (chroot, user,
    group, stats socket), with the log sent to standard output and the
    socket in the test's folder."""
    text = pathlib.Path("/etc/haproxy/haproxy.cfg").read_text()
    section = text[:text.index("\ndefaults")]
    for directive in ("chroot /var/lib/haproxy", "user haproxy", "group haproxy", "stats socket"):
        if directive not in section:
            raise Failed(f"Debian's global section lacks {directive!r}")
    section = re.sub(r"^\s*log /dev/log\s+local0\s*$", "\tlog stdout format raw local0", section,
                     flags=re.M)
    section = re.sub(r"^\s*log /dev/log\s+local1 notice\s*$", "", section, flags=re.M)
    return section.replace("/run/haproxy/admin.sock", str(work / "admin.sock")) + "\n"


def start_haproxy(work, ports, cert, key):
    pem = work / "tallycard.pem"
    pem.write_text(cert.read_text() + key.read_text())
    config = substitute((REPO / "deploy/proxy/haproxy.cfg").read_text(), [
        ("127.0.0.1:8080", f"127.0.0.1:{ports['upstream']}"),
        ("bind :80\n", f"bind 127.0.0.1:{ports['plain']}\n"),
        ("bind :::80 v6only\n", f"bind ::1:{ports['plain']} v6only\n"),
        ("bind :443 ssl crt /etc/haproxy/certs/tallycard.example.com.pem",
         f"bind 127.0.0.1:{ports['tls']} ssl crt {pem}"),
        ("bind :::443 v6only ssl crt /etc/haproxy/certs/tallycard.example.com.pem",
         f"bind ::1:{ports['tls']} v6only ssl crt {pem}"),
        ("bind 127.0.0.1:8405", f"bind 127.0.0.1:{ports['metrics']}"),
        ("bind ::1:8405", f"bind ::1:{ports['metrics']}"),
    ])
    (work / "global.cfg").write_text(debian_global(work))
    (work / "tallycard.cfg").write_text(config)
    files = ["-f", str(work / "global.cfg"), "-f", str(work / "tallycard.cfg")]
    check = subprocess.run(["haproxy", "-c", "-q", *files], capture_output=True, text=True)
    if check.returncode != 0:
        raise Failed(f"HAProxy rejects the recipe: {check.stdout.strip()} {check.stderr.strip()}")
    log = open(work / "haproxy.log", "w")
    process = subprocess.Popen(["haproxy", "-db", *files], stdout=log, stderr=subprocess.DEVNULL)
    return process, lambda: (work / "haproxy.log").read_text(), "/metrics"


def connection(host, port, context=None, source=None):
    source_address = (source, 0) if source else None
    if context:
        return http.client.HTTPSConnection(host, port, context=context, timeout=5,
                                           source_address=source_address)
    return http.client.HTTPConnection(host, port, timeout=5, source_address=source_address)


def fetch(port, path, headers, context=None, host="127.0.0.1", source=None):
    """(status, {lower-case header: value}, body) of one GET."""
    client = connection(host, port, context, source)
    try:
        client.request("GET", path, headers=headers)
        reply = client.getresponse()
        return reply.status, {k.lower(): v for k, v in reply.getheaders()}, reply.read()
    finally:
        client.close()


def statuses(port, path, count, context, source):
    """The statuses of `count` GETs of `path` on one keep-alive connection
    from the loopback address `source`, and the seconds they took; stops at
    the first one that is not 200."""
    client = connection("127.0.0.1", port, context, source)
    seen = []
    started = time.monotonic()
    try:
        for _ in range(count):
            client.request("GET", path)
            reply = client.getresponse()
            reply.read()
            seen.append(reply.status)
            if reply.status != 200:
                break
    finally:
        client.close()
    return seen, time.monotonic() - started


def loopback(address):
    """Whether a /proc/net/tcp{,6} address is 127.0.0.0/8 or ::1."""
    if len(address) == 8:
        return address.endswith("7F")  # little-endian: the first octet last
    return address == "00000000000000000000000001000000"


def warning_lines(server_log):
    return server_log.read_bytes().count(WARNING)


def check_proxy(name, process, ports, context, access_log, metrics_path, server_log, limits):
    problems = []
    direct, tls, plain, metrics = ports["upstream"], ports["tls"], ports["plain"], ports["metrics"]
    for case, path, headers in CASES:
        want_status, want_headers, want_body = fetch(direct, path, headers)
        status, got_headers, body = fetch(tls, path, headers, context)
        if status != want_status:
            problems.append(f"{case}: status {status}, tallycard said {want_status}")
        if body != want_body:
            problems.append(f"{case}: {len(body)} body bytes differ from tallycard's {len(want_body)}")
        for header in DESCRIBING + (("content-length",) if "content-length" in want_headers else ()):
            if got_headers.get(header) != want_headers.get(header):
                problems.append(f"{case}: {header} {got_headers.get(header)!r}, "
                                f"tallycard said {want_headers.get(header)!r}")
        cache = got_headers.get("cache-control", "")
        if path.startswith("/static/") and want_status in CACHEABLE:
            if "max-age=3600" not in cache:
                problems.append(f"{case}: no Cache-Control max-age on an asset (got {cache!r})")
        elif cache:
            problems.append(f"{case}: Cache-Control {cache!r} on a {status} of {path}")
        if got_headers.get("strict-transport-security", "").split(";")[0] != "max-age=31536000":
            problems.append(f"{case}: Strict-Transport-Security "
                            f"{got_headers.get('strict-transport-security')!r}")
        if got_headers.get("x-content-type-options") != "nosniff":
            problems.append(f"{case}: X-Content-Type-Options {got_headers.get('x-content-type-options')!r}")

    for what, path in (("the stylesheet", STYLESHEET), ("a font", FONT), ("an icon", ICON)):
        _, _, plain_body = fetch(direct, path, {})
        status, got, body = fetch(tls, path, {"Accept-Encoding": "gzip"}, context)
        if got.get("content-encoding") != "gzip" or gzip.decompress(body) != plain_body:
            problems.append(f"{what} with Accept-Encoding gzip: not compressed, or not the same "
                            f"once uncompressed ({got.get('content-encoding')!r})")
        status, got, body = fetch(tls, path, {"Accept-Encoding": "gzip", "Range": "bytes=0-99"}, context)
        if status != 206 or body != plain_body[:100] or "content-encoding" in got:
            problems.append(f"a range of {what} with Accept-Encoding gzip: status {status}, "
                            f"{got.get('content-encoding')!r}, not the first 100 bytes")

    status, got, body = fetch(tls, "/hello", {}, context, host="::1")
    if status != 200 or body != b"This is temporary here, hello":
        problems.append(f"over IPv6: status {status}")
    status, got, _ = fetch(plain, "/static/public/out.css", {"Host": "tallycard.example.com"})
    if status != 301 or got.get("location") != "https://tallycard.example.com/static/public/out.css":
        problems.append(f"plain HTTP: {status} to {got.get('location')!r}, want a 301 to https")
    status, _, _ = fetch(plain, "/", {"Host": "tallycard.example.com"}, host="::1")
    if status != 301:
        problems.append(f"plain HTTP over IPv6: status {status}")

    # The flood of semicolon queries: answered, and not one warning line.
    before = warning_lines(server_log)
    seen, _ = statuses(tls, SEMICOLON_QUERY, FLOOD, context, "127.0.0.5")
    time.sleep(0.2)
    if seen != [200] * FLOOD:
        problems.append(f"semicolon queries: {len(seen)} answered, the last with {seen[-1:]}")
    if warning_lines(server_log) != before:
        problems.append(f"{warning_lines(server_log) - before} warning lines from "
                        f"{FLOOD} semicolon queries: the query reaches tallycard")

    # Metrics on the loopback, both families, and on no other address nor
    # through the public port.
    for host in ("127.0.0.1", "::1"):
        status, _, body = fetch(metrics, metrics_path, {}, host=host)
        if status != 200 or not (b"Active connections" in body or b"haproxy_process_" in body):
            problems.append(f"metrics on {host}: status {status}, {body[:60]!r}")
    addresses = listening_addresses(process.pid, metrics)
    if len(addresses) != 2 or not all(loopback(address) for address in addresses):
        problems.append(f"metrics listen on {addresses}, want the two loopback addresses only")
    _, _, body = fetch(tls, metrics_path, {}, context)
    if b"Active connections" in body or b"haproxy_process_" in body:
        problems.append(f"metrics answer on the public port at {metrics_path}")

    time.sleep(0.2)  # the log line is written after the answer
    log = access_log()
    lines = [line for line in log.splitlines() if line.startswith("{")]
    try:
        entries = [json.loads(line) for line in lines]
    except ValueError as error:
        entries = []
        problems.append(f"an access log line is not JSON: {error}")
    uris = [entry.get("uri") for entry in entries]
    if STYLESHEET not in uris or "/hello" in uris:
        problems.append("the access log lacks the asset requests, or logs /hello")
    if any(not isinstance(entry.get("status"), int) for entry in entries):
        problems.append("an access log line without a numeric status")

    problems += limits(process, tls, context)
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    print(f"{name}: {len(CASES)} answers compared, compression, caching, security headers, IPv6, "
          f"redirect, semicolon queries, metrics, JSON log and limits checked: {len(problems)} problems")
    return not problems


def figure(recipe, pattern):
    """A number the recipe states, found with `pattern`."""
    found = re.search(pattern, (REPO / "deploy/proxy" / recipe).read_text())
    if not found:
        raise Failed(f"{recipe} no longer matches {pattern!r}")
    return int(found.group(1))


def nginx_limits(process, tls, context):
    """A burst of `burst` requests at once passes, then 429 (the refill at
    `rate` a second adds its share of the time taken); another client is
    served meanwhile."""
    problems = []
    burst = figure("nginx.conf", r"limit_req\s+zone=tallycard_req burst=(\d+)")
    rate = figure("nginx.conf", r"rate=(\d+)r/s")
    seen, seconds = statuses(tls, "/hello", burst * 3, context, "127.0.0.6")
    passed = seen.count(200)
    if seen[-1] != 429 or not burst + 1 <= passed <= burst + 2 + rate * seconds:
        problems.append(f"request limit: {passed} passed in {seconds:.2f} s before {seen[-1]}, "
                        f"want {burst + 1} plus {rate} a second, then 429")
    if fetch(tls, "/hello", {}, context, source="127.0.0.7")[0] != 200:
        problems.append("another client is refused while one is limited")
    return problems


def haproxy_limits(process, tls, context):
    """`requests` requests in 10 s pass, the next gets 429; a client's
    connection past `connections` is refused at once, the others stay; and
    HAProxy serves chrooted, as its own user."""
    problems = []
    requests = figure("haproxy.cfg", r"sc_http_req_rate\(0\) gt (\d+)")
    connections = figure("haproxy.cfg", r"sc_conn_cur\(0\) gt (\d+)")
    seen, seconds = statuses(tls, "/hello", requests + 10, context, "127.0.0.6")
    if seen != [200] * requests + [429]:
        problems.append(f"request limit: {seen.count(200)} passed in {seconds:.2f} s "
                        f"before {seen[-1]}, want {requests} then 429")
    if fetch(tls, "/hello", {}, context, source="127.0.0.7")[0] != 200:
        problems.append("another client is refused while one is limited")

    # None where the connection was refused as it was made.
    held = []
    try:
        for _ in range(connections + 1):
            try:
                held.append(socket.create_connection(("127.0.0.1", tls), timeout=5,
                                                     source_address=("127.0.0.8", 0)))
            except ConnectionError:
                held.append(None)
        time.sleep(0.3)
        closed = []
        for held_socket in held:
            if held_socket is None:
                closed.append(True)
                continue
            held_socket.settimeout(0.05)
            try:
                closed.append(held_socket.recv(1) == b"")
            except socket.timeout:
                closed.append(False)
            except ConnectionError:
                closed.append(True)
        # HAProxy's threads accept in any order: which one goes is open,
        # how many is not.
        if closed.count(True) != 1:
            problems.append(f"connection limit: {closed.count(True)} of {len(closed)} connections "
                            f"closed, want the one past {connections}")
    finally:
        for held_socket in held:
            if held_socket is not None:
                held_socket.close()

    with open(f"/proc/{process.pid}/status") as status:
        uid = int(next(line for line in status if line.startswith("Uid:")).split()[1])
    if uid != pwd.getpwnam("haproxy").pw_uid:
        problems.append(f"HAProxy serves as uid {uid}, not as user haproxy")
    if os.readlink(f"/proc/{process.pid}/root") != "/var/lib/haproxy":
        problems.append(f"HAProxy's root is {os.readlink(f'/proc/{process.pid}/root')}, not its chroot")
    return problems


def main(argv):
    if len(argv) != 1 or not os.access(argv[0], os.X_OK):
        print("usage: proxy_test.py TALLYCARD_BINARY", file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        skip("needs root: HAProxy runs under Debian's global section, which drops to its user")
    # nginx-light, as the benchmarks use: TLS, HTTP/2, gzip, stub_status
    # and proxying are in it.
    ensure_tools({"nginx": "nginx-light", "haproxy": "haproxy", "openssl": "openssl"})
    processes = []
    with tempfile.TemporaryDirectory() as directory:
        work = pathlib.Path(directory)
        work.chmod(0o755)  # nginx's workers drop root
        cert, key = work / "cert.pem", work / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=tallycard.example.com",
                        "-addext", "subjectAltName=DNS:tallycard.example.com,IP:127.0.0.1,IP:::1",
                        "-keyout", str(key), "-out", str(cert)],
                       check=True, capture_output=True)
        context = ssl.create_default_context(cafile=str(cert))
        server_log = work / "tallycard.log"
        try:
            upstream = free_port()
            with open(server_log, "wb") as log:
                server = subprocess.Popen([argv[0], "-h", "127.0.0.1", "-p", str(upstream)], stderr=log)
            processes.append(server)
            wait_for_port(upstream, server, "tallycard")
            # The warning lines are counted right: a semicolon query sent
            # straight to tallycard writes one.
            fetch(upstream, SEMICOLON_QUERY, {})
            time.sleep(0.1)
            if warning_lines(server_log) != 1:
                raise Failed(f"{warning_lines(server_log)} warning lines from one semicolon query "
                             "straight to tallycard, want 1")
            results = []
            for name, start, limits in (("nginx", start_nginx, nginx_limits),
                                        ("HAProxy", start_haproxy, haproxy_limits)):
                proxy_work = work / name
                proxy_work.mkdir(mode=0o755)
                ports = {"upstream": upstream, "tls": free_port(), "plain": free_port(),
                         "metrics": free_port()}
                proxy, access_log, metrics_path = start(proxy_work, ports, cert, key)
                processes.append(proxy)
                wait_for_port(ports["tls"], proxy, name)
                results.append(check_proxy(name, proxy, ports, context, access_log, metrics_path,
                                           server_log, limits))
        except Failed as failure:
            print(f"FAIL: {failure}")
            return 1
        finally:
            for process in reversed(processes):
                process.terminate()
                process.wait(timeout=10)
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
