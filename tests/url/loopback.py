"""Servers on loopback for the tests of URL inputs: nginx serving a directory (started from the
configuration beside this file, in a prefix directory of the test's own), and a small server of
faults. Nothing here reaches past 127.0.0.1."""

import base64
import os
import shutil
import socket
import subprocess
import threading
import time
import http.server
from pathlib import Path

HERE = Path(__file__).resolve().parent


class Unavailable(Exception):
    """nginx cannot be started here; the message says why."""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, deadline_s=30.0):
    """Until the port takes connections, or the process ends (False)."""
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        if process is not None and process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.02)
    return False


class Nginx:
    """nginx serving root on 127.0.0.1:port; its access log lists each request."""

    def __init__(self, root, prefix):
        self.root = Path(root)
        self.prefix = Path(prefix)
        self.port = None
        self.process = None

    def start(self):
        binary = shutil.which("nginx") or "/usr/sbin/nginx"
        if not os.access(binary, os.X_OK):
            raise Unavailable("nginx is not installed (scripts/install-deps installs it)")
        (self.prefix / "tmp").mkdir(parents=True, exist_ok=True)
        template = (HERE / "nginx.conf.in").read_text()
        # As root, nginx's workers would switch to nobody, which cannot read a private
        # temporary directory; they stay root then. Otherwise the directive does not apply.
        user = "user root;" if os.geteuid() == 0 else ""
        last = ""
        for _ in range(5):
            self.port = free_port()
            conf = self.prefix / "nginx.conf"
            conf.write_text(template.replace("@USER@", user).replace("@PREFIX@", str(self.prefix))
                            .replace("@ROOT@", str(self.root)).replace("@PORT@", str(self.port)))
            self.process = subprocess.Popen(
                [binary, "-p", str(self.prefix), "-e", str(self.prefix / "error.log"),
                 "-c", str(conf)],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if wait_for_port(self.port, self.process):
                return self
            self.process.kill()
            _, err = self.process.communicate()
            last = err.decode("utf-8", "replace").strip()
        raise Unavailable("nginx did not start: " + last)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/{name}"

    def requests(self):
        """The requests logged so far: (method, path, status, range, bytes sent)."""
        log = self.prefix / "access.log"
        out = []
        if not log.exists():
            return out
        for line in log.read_text().splitlines():
            method, path, status, rest = line.split(" ", 3)
            rng, sent = rest.rsplit(" ", 1)
            rng = rng.strip('"')
            out.append((method, path, int(status), "" if rng == "-" else rng, int(sent)))
        return out

    def clear_log(self):
        """Forgets the requests so far (nginx keeps appending to the same file)."""
        log = self.prefix / "access.log"
        if log.exists():
            with open(log, "r+b") as f:
                f.truncate(0)


class FaultServer:
    """Serves one file with faults, on a thread. The requests after the first `after` are
    faulty, `times` of them (all when times is None):
    'drop'       sends the headers of the bytes asked for and half of those bytes, then closes
                 the connection;
    'stall'      sends the headers and then nothing until the server stops;
    'status'     answers with the status code given;
    'short'      answers a Range request with 206 and the first half of the bytes asked for,
                 its Content-Range and Content-Length honestly saying so;
    'short-length' answers a Range request with the Content-Range asked for and all of its
                 bytes, under a Content-Length one byte short;
    'huge'       answers 200 with a Content-Length of 10 GB, and sends the file and then zeros
                 until the client goes;
    'endless'    answers 200 with a chunked body of the file and then zeros without end;
    'trickle'    sends the headers, then the body `rate` bytes a second, and closes the
                 connection after `trickle_for` seconds (a minute: a client that waits for it
                 does not hang; None: until the client goes);
    'redirect'   answers 302 to `location`;
    'long-header' answers with a header line of 1 MiB.
    With `credentials` ("user:password"), a request without them as Basic authentication is
    answered 401; the Authorization headers received are kept in `authorizations`, and the
    connections taken are counted in `connections`."""

    TEN_GB = 10_000_000_000

    def __init__(self, path, fault, times=None, status=503, after=0, rate=2, trickle_for=60,
                 location="file:///etc/passwd", credentials=None):
        self.data = Path(path).read_bytes()
        self.fault = fault
        self.times = times
        self.status = status
        self.after = after
        self.rate = rate
        self.trickle_for = trickle_for
        self.location = location
        self.credentials = credentials
        self.authorizations = []
        self.requests = 0
        self.connections = 0
        self.stopping = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def setup(self):
                server.connections += 1
                super().setup()

            def handle(self):
                # A client that ends a transfer early resets the connection: no fault here.
                try:
                    super().handle()
                except OSError:
                    pass

            def endless(self, body, chunked):
                """body, then zeros, until the client goes or the server stops."""
                zeros = bytes(64 * 1024)
                first = True
                try:
                    while not server.stopping.is_set():
                        piece = body if first else zeros
                        first = False
                        if chunked:
                            piece = b"%x\r\n" % len(piece) + piece + b"\r\n"
                        self.wfile.write(piece)
                except OSError:
                    pass
                self.close_connection = True

            def do_GET(self):
                server.requests += 1
                auth = self.headers.get("Authorization")
                if auth is not None:
                    server.authorizations.append(auth)
                if server.credentials is not None:
                    want = "Basic " + base64.b64encode(server.credentials.encode()).decode()
                    if auth != want:
                        self.send_response(401)
                        self.send_header("WWW-Authenticate", 'Basic realm="test"')
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return
                data = server.data
                start, end = 0, len(data)
                rng = self.headers.get("Range")
                if rng and rng.startswith("bytes="):
                    a, b = rng[6:].split("-")
                    start, end = int(a), min(len(data), int(b) + 1)
                n = server.requests - server.after
                faulty = n > 0 and (server.times is None or n <= server.times)
                fault = server.fault if faulty else None
                if fault == "status":
                    self.send_response(server.status)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if fault == "redirect":
                    self.send_response(302)
                    self.send_header("Location", server.location)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if fault in ("huge", "endless"):
                    self.send_response(200)
                    if fault == "huge":
                        self.send_header("Content-Length", str(FaultServer.TEN_GB))
                    else:
                        self.send_header("Transfer-Encoding", "chunked")
                    self.end_headers()
                    self.endless(data, fault == "endless")
                    return
                if fault == "short" and rng:
                    end = start + max(1, (end - start) // 2)
                self.send_response(206 if rng else 200)
                if rng:
                    self.send_header("Content-Range", f"bytes {start}-{end - 1}/{len(data)}")
                if fault == "long-header":
                    self.send_header("X-Long", "a" * (1 << 20))
                short = 1 if fault == "short-length" and rng else 0
                self.send_header("Content-Length", str(end - start - short))
                self.end_headers()
                if fault == "drop":
                    self.wfile.write(data[start:start + (end - start) // 2])
                    self.wfile.flush()
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                if fault == "stall":
                    server.stopping.wait()
                    return
                if fault == "trickle":
                    try:
                        stop = end if server.trickle_for is None else min(
                            end, start + server.trickle_for * server.rate)
                        for at in range(start, stop, server.rate):
                            self.wfile.write(data[at:min(end, at + server.rate)])
                            self.wfile.flush()
                            if server.stopping.wait(1):
                                break
                    except OSError:
                        pass
                    self.close_connection = True
                    return
                self.wfile.write(data[start:end])

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.httpd.shutdown()
        self.httpd.server_close()

    def url(self, name, credentials=None):
        who = credentials + "@" if credentials else ""
        return f"http://{who}127.0.0.1:{self.port}/{name}"
