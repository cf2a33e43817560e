#!/usr/bin/env python3
"""Runs the README's reverse-proxy recipes (deploy/proxy/nginx.conf and
deploy/proxy/haproxy.cfg) for real in front of tallycard, on loopback ports
with a certificate made here, and checks that what tallycard answers comes
through TLS unchanged: the page, the assets, a range, the conditional
answers, the errors and the redirect, with the same status, body and the
headers that describe it. Also that the recipes add what they promise:
compression, Cache-Control on /static/, an access log without /hello, the
redirect from plain HTTP.

    proxy_test.py TALLYCARD_BINARY

Exits 0 when all holds, 1 otherwise, 77 (skipped) when nginx, HAProxy or
openssl is missing and cannot be installed (root installs them). About 3 s.
"""

import gzip
import http.client
import os
import pathlib
import socket
import ssl
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "deploy"))
from loopback_tools import ensure_tools, free_port  # noqa: E402
FONT = "/static/public/fonts/static/HankenGrotesk-Bold.ttf"
STYLESHEET = "/static/public/out.css"
# Headers that describe the answer's body: a proxy must not change them
# (Content-Length only where tallycard sends one; framing is the proxy's).
DESCRIBING = ("content-type", "content-range", "accept-ranges", "location")

CASES = [
    ("the page", "/", {}),
    ("/hello", "/hello", {}),
    ("the stylesheet", STYLESHEET, {}),
    ("a font", FONT, {}),
    ("an icon", "/static/public/images/icon-memory.svg", {}),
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


def start_nginx(work, upstream, tls_port, plain_port, cert, key):
    site = substitute((REPO / "deploy/proxy/nginx.conf").read_text(), [
        ("127.0.0.1:8080", f"127.0.0.1:{upstream}"),
        ("listen 80;", f"listen 127.0.0.1:{plain_port};"),
        ("listen 443 ssl http2;", f"listen 127.0.0.1:{tls_port} ssl http2;"),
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
    return process, lambda: (work / "tallycard.access.log").read_text()


def start_haproxy(work, upstream, tls_port, plain_port, cert, key):
    pem = work / "tallycard.pem"
    pem.write_text(cert.read_text() + key.read_text())
    config = substitute((REPO / "deploy/proxy/haproxy.cfg").read_text(), [
        ("127.0.0.1:8080", f"127.0.0.1:{upstream}"),
        ("bind :80\n", f"bind 127.0.0.1:{plain_port}\n"),
        ("bind :443 ssl crt /etc/haproxy/certs/tallycard.example.com.pem",
         f"bind 127.0.0.1:{tls_port} ssl crt {pem}"),
        ("log /dev/log local0", "log stdout format raw local0"),
    ])
    (work / "haproxy.cfg").write_text(config)
    check = subprocess.run(["haproxy", "-c", "-q", "-f", str(work / "haproxy.cfg")],
                           capture_output=True, text=True)
    if check.returncode != 0:
        raise Failed(f"HAProxy rejects the recipe: {check.stdout.strip()} {check.stderr.strip()}")
    log = open(work / "haproxy.log", "w")
    process = subprocess.Popen(["haproxy", "-db", "-f", str(work / "haproxy.cfg")],
                               stdout=log, stderr=subprocess.DEVNULL)
    return process, lambda: (work / "haproxy.log").read_text()


def fetch(port, path, headers, context=None):
    """(status, {lower-case header: value}, body) of one GET."""
    connection = (http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=5)
                  if context else http.client.HTTPConnection("127.0.0.1", port, timeout=5))
    try:
        connection.request("GET", path, headers=headers)
        reply = connection.getresponse()
        return reply.status, {k.lower(): v for k, v in reply.getheaders()}, reply.read()
    finally:
        connection.close()


def check_proxy(name, direct_port, tls_port, plain_port, context, access_log):
    problems = []
    for case, path, headers in CASES:
        want_status, want_headers, want_body = fetch(direct_port, path, headers)
        status, got_headers, body = fetch(tls_port, path, headers, context)
        if status != want_status:
            problems.append(f"{case}: status {status}, tallycard said {want_status}")
        if body != want_body:
            problems.append(f"{case}: {len(body)} body bytes differ from tallycard's {len(want_body)}")
        for header in DESCRIBING + (("content-length",) if "content-length" in want_headers else ()):
            if got_headers.get(header) != want_headers.get(header):
                problems.append(f"{case}: {header} {got_headers.get(header)!r}, "
                                f"tallycard said {want_headers.get(header)!r}")
        cache = got_headers.get("cache-control", "")
        if path.startswith("/static/") and want_status == 200 and "max-age=3600" not in cache:
            problems.append(f"{case}: no Cache-Control max-age on an asset (got {cache!r})")
        if not path.startswith("/static/") and cache:
            problems.append(f"{case}: Cache-Control {cache!r} outside /static/")

    _, direct_headers, plain_css = fetch(direct_port, STYLESHEET, {})
    status, got, body = fetch(tls_port, STYLESHEET, {"Accept-Encoding": "gzip"}, context)
    if got.get("content-encoding") != "gzip" or gzip.decompress(body) != plain_css:
        problems.append(f"stylesheet with Accept-Encoding gzip: not compressed, or not the same "
                        f"once uncompressed ({got.get('content-encoding')!r})")
    status, got, body = fetch(tls_port, STYLESHEET,
                              {"Accept-Encoding": "gzip", "Range": "bytes=0-99"}, context)
    if status != 206 or body != plain_css[:100] or "content-encoding" in got:
        problems.append(f"a range with Accept-Encoding gzip: status {status}, "
                        f"{got.get('content-encoding')!r}, not the first 100 bytes")

    status, got, _ = fetch(plain_port, "/static/public/out.css", {"Host": "tallycard.example.com"})
    if status != 301 or got.get("location") != "https://tallycard.example.com/static/public/out.css":
        problems.append(f"plain HTTP: {status} to {got.get('location')!r}, want a 301 to https")

    time.sleep(0.2)  # the log line is written after the answer
    log = access_log()
    if "GET /static/public/out.css" not in log or "GET /hello" in log:
        problems.append("the access log lacks the asset requests, or logs /hello")
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    print(f"{name}: {len(CASES)} answers compared, compression, caching, redirect and log checked: "
          f"{len(problems)} problems")
    return not problems


def main(argv):
    if len(argv) != 1 or not os.access(argv[0], os.X_OK):
        print("usage: proxy_test.py TALLYCARD_BINARY", file=sys.stderr)
        return 2
    # nginx-light, as the benchmarks use: TLS, HTTP/2, gzip and proxying are in it.
    ensure_tools({"nginx": "nginx-light", "haproxy": "haproxy", "openssl": "openssl"})
    processes = []
    with tempfile.TemporaryDirectory() as directory:
        work = pathlib.Path(directory)
        work.chmod(0o755)  # nginx's workers drop root
        cert, key = work / "cert.pem", work / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=tallycard.example.com",
                        "-addext", "subjectAltName=DNS:tallycard.example.com,IP:127.0.0.1",
                        "-keyout", str(key), "-out", str(cert)],
                       check=True, capture_output=True)
        context = ssl.create_default_context(cafile=str(cert))
        try:
            upstream = free_port()
            server = subprocess.Popen([argv[0], "-h", "127.0.0.1", "-p", str(upstream)],
                                      stderr=subprocess.DEVNULL)
            processes.append(server)
            wait_for_port(upstream, server, "tallycard")
            results = []
            for name, start in (("nginx", start_nginx), ("HAProxy", start_haproxy)):
                proxy_work = work / name
                proxy_work.mkdir(mode=0o755)
                tls_port, plain_port = free_port(), free_port()
                proxy, access_log = start(proxy_work, upstream, tls_port, plain_port, cert, key)
                processes.append(proxy)
                wait_for_port(tls_port, proxy, name)
                results.append(check_proxy(name, upstream, tls_port, plain_port, context, access_log))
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
