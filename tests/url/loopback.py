"""Servers on loopback for the tests of URL inputs: nginx serving a directory (started from the
configuration beside this file, in a prefix directory of the test's own), and a small server of
faults. Nothing here reaches past 127.0.0.1."""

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
    faulty, `times` of them (all when times is None): 'drop' sends the headers of the bytes
    asked for and half of those bytes, then closes the connection; 'stall' sends the headers and
    then nothing until the server stops; 'status' answers with the status code given."""

    def __init__(self, path, fault, times=None, status=503, after=0):
        self.data = Path(path).read_bytes()
        self.fault = fault
        self.times = times
        self.status = status
        self.after = after
        self.requests = 0
        self.stopping = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests += 1
                data = server.data
                start, end = 0, len(data)
                rng = self.headers.get("Range")
                if rng and rng.startswith("bytes="):
                    a, b = rng[6:].split("-")
                    start, end = int(a), min(len(data), int(b) + 1)
                n = server.requests - server.after
                faulty = n > 0 and (server.times is None or n <= server.times)
                if faulty and server.fault == "status":
                    self.send_response(server.status)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(206 if rng else 200)
                if rng:
                    self.send_header("Content-Range", f"bytes {start}-{end - 1}/{len(data)}")
                self.send_header("Content-Length", str(end - start))
                self.end_headers()
                if faulty and server.fault == "drop":
                    self.wfile.write(data[start:start + (end - start) // 2])
                    self.wfile.flush()
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                if faulty and server.fault == "stall":
                    server.stopping.wait()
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

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/{name}"
