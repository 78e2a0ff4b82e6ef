"""`tonalith grade` against hostile and careless clients, over raw sockets on 127.0.0.1.

    grade_limits_test.py CASE TONALITH

Each case starts its own server on a small picture, attacks it, and checks that the server
answered as it should, stayed responsive to the token holder and kept its memory bounded. Every
loop and every wait is bounded; a case that cannot run here (port 80 without root) exits 77.
"""
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
# Peak memory the attacks may add to the idle server's.
MEMORY_HEADROOM_KB = 100 * 1024


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


class Server:
    """A running `tonalith grade` and the address it printed."""

    def __init__(self, tonalith, picture, *args, env=None):
        self.err = tempfile.TemporaryFile()
        self.process = subprocess.Popen([tonalith, "grade", picture, *args], stdout=subprocess.PIPE,
                                        stderr=self.err, env=env)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            found = re.search(rb"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})", line)
            if found:
                self.url = found.group(0).decode()
                self.port = int(found.group(1))
                self.token = found.group(2).decode()
                break
            if not line and self.process.poll() is not None:
                self.err.seek(0)
                fail(f"grade exited early: {self.err.read().decode(errors='replace')}")
        else:
            fail("grade printed no address")
        self.host = f"127.0.0.1:{self.port}" if self.port != 80 else "127.0.0.1"
        # The idle server's memory, once it has answered a request; its peak is counted from
        # here (5 in clear_refs sets the process's VmHWM back to its VmRSS).
        status, _, _ = self.request("GET", "/api/state")
        if status != 200:
            fail(f"the first request got {status}")
        with open(f"/proc/{self.process.pid}/clear_refs", "w") as clear:
            clear.write("5")
        self.idle_kb = self.memory("VmRSS")

    def memory(self, field):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        fail(f"no {field} for the server")

    def peak_added_kb(self):
        return self.memory("VmHWM") - self.idle_kb

    def check_memory(self, what):
        added = self.peak_added_kb()
        print(f"{what}: peak memory {added} kB above idle")
        if added > MEMORY_HEADROOM_KB:
            fail(f"{what}: the server's peak memory grew by {added} kB")

    def connect(self, timeout=5.0):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        sock.settimeout(timeout)
        return sock

    def request(self, method, path, headers=None, body=b"", token=True, timeout=5.0):
        """One request on a fresh connection; returns (status, headers text, body)."""
        sent = {"Host": self.host, "Connection": "close"}
        if token:
            sent["X-Tonalith-Token"] = self.token
        if body:
            sent["Content-Length"] = str(len(body))
        sent.update(headers or {})
        head = f"{method} {path} HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in sent.items()) + "\r\n"
        with self.connect(timeout) as sock:
            sock.sendall(head.encode() + body)
            return parse(read_all(sock))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


def read_all(sock, limit=1 << 24):
    """Everything until the peer closes (bounded by the socket's timeout and by `limit`)."""
    data = b""
    try:
        while len(data) < limit:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except (socket.timeout, ConnectionResetError):
        pass
    return data


def parse(data):
    head, _, body = data.partition(b"\r\n\r\n")
    found = re.match(rb"HTTP/1\.[01] (\d{3})", head)
    return (int(found.group(1)) if found else None), head.decode(errors="replace"), body


def read_answer(sock):
    """Reads until a whole response head is in; returns (status, head) or (None, what came)."""
    data = b""
    while b"\r\n\r\n" not in data and len(data) < 65536:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    status, head, _ = parse(data)
    return status, head


def closed_by_server(sock, within=3.0):
    """True when the server closes the connection (reads end, or writes are refused) in time."""
    sock.settimeout(0.2)
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        try:
            if not sock.recv(65536):
                return True
        except socket.timeout:
            pass
        except (ConnectionResetError, BrokenPipeError):
            return True
    return False


def case_request_line(server):
    # A target far longer than any the page asks for: refused once it passes the limit, not read
    # to its end. One of 16 kB and one of 8 MB sent without an end.
    for length in (16 * 1024, 8 << 20):
        with server.connect() as sock:
            sock.sendall(b"GET /api/state?token=" + server.token.encode() + b"&pad=")
            sent = 0
            try:
                while sent < length:
                    sock.sendall(b"a" * 65536)
                    sent += 65536
                if length < 65536 * 2:
                    sock.sendall(b" HTTP/1.1\r\nHost: " + server.host.encode() + b"\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
            try:
                status, head = read_answer(sock)
            except (ConnectionResetError, socket.timeout):
                status, head = None, ""
            if status != 414:
                fail(f"a request line of {length} bytes: status {status}, expected 414: {head[:200]}")
            if not closed_by_server(sock):
                fail(f"a request line of {length} bytes: the connection stays open")
    server.check_memory("over-long request lines")


def case_header_flood(server):
    # One header that never ends: many MB without a newline. Refused with 431 once the headers
    # outgrow what a request may carry; what came after is never kept.
    with server.connect() as sock:
        sock.sendall(f"GET /api/state HTTP/1.1\r\nHost: {server.host}\r\nX-Flood: ".encode())
        sent = 0
        try:
            while sent < (64 << 20):
                sock.sendall(b"b" * (1 << 20))
                sent += 1 << 20
        except (BrokenPipeError, ConnectionResetError, socket.timeout):
            pass
        try:
            status, head = read_answer(sock)
        except (ConnectionResetError, socket.timeout):
            status, head = None, ""
        if status != 431:
            fail(f"a header of {sent} bytes without a newline: status {status}, expected 431: {head[:200]}")
        if sent >= (64 << 20):
            fail("the server read 64 MB of one header")
    # Too many headers, each small, and one too large within the memory a connection has.
    many = {f"X-Many-{i}": "x" for i in range(200)}
    large = {f"X-Large-{i}": "z" * 7000 for i in range(7)}
    for what, headers in (("200 header fields", many), ("a 12 kB header field", {"X-Big": "y" * 12 * 1024}),
                          ("seven header fields of 7 kB", large)):
        status, head, _ = server.request("GET", "/api/state", headers)
        if status != 431:
            fail(f"{what}: status {status}, expected 431: {head[:200]}")
    server.check_memory("a header without end")


def case_refused_body(server):
    # Refused before its body: no token, a wrong Origin, then a token holder over the body limit.
    # Each is answered as soon as its headers are in (nothing of the body sent yet), the body is
    # never read and the connection is closed.
    cases = [
        ("no token", {}, False, 401),
        ("a foreign Origin", {"Origin": "http://evil.example"}, True, 403),
        ("a body over the limit", {}, True, 413),
    ]
    for what, extra, token, expected in cases:
        with server.connect() as sock:
            headers = {"Host": server.host, "Content-Length": str(200 << 20), "Content-Type": "application/json"}
            if token:
                headers["X-Tonalith-Token"] = server.token
            headers.update(extra)
            head = "POST /api/chain HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers.items()) + "\r\n"
            started = time.monotonic()
            sock.sendall(head.encode())
            try:
                status, answer = read_answer(sock)
            except (socket.timeout, ConnectionResetError):
                status, answer = None, ""
            if status != expected:
                fail(f"{what}: status {status} before the body was sent, expected {expected}: {answer[:200]}")
            if time.monotonic() - started > 2:
                fail(f"{what}: answered after {time.monotonic() - started:.1f} s")
            # The body now: the server must not take it in. Sending stops when the connection is
            # closed; the kernel's buffers take a few MB at most.
            sock.settimeout(2)
            sent = 0
            try:
                while sent < (200 << 20):
                    sock.sendall(b"{" * (1 << 20))
                    sent += 1 << 20
            except (BrokenPipeError, ConnectionResetError, socket.timeout):
                pass
            if sent >= (200 << 20):
                fail(f"{what}: the server read the whole 200 MB body")
            print(f"{what}: {status} at once; {sent >> 20} MB of the body went into buffers before it was refused")
    # A chunked body has no length up front: counted as it comes. One a little over the limit
    # gets 413; a flood has its connection closed.
    chunked_head = (f"POST /api/chain HTTP/1.1\r\nHost: {server.host}\r\nX-Tonalith-Token: {server.token}\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n").encode()
    with server.connect() as sock:
        sock.sendall(chunked_head + b"12000\r\n" + b"[" * 0x12000 + b"\r\n0\r\n\r\n")
        status, answer = read_answer(sock)
        if status != 413 or "close" not in answer.lower():
            fail(f"a chunked body of 72 kB: status {status}, expected 413 and the connection closed: {answer[:200]}")
    with server.connect() as sock:
        head = (f"POST /api/chain HTTP/1.1\r\nHost: {server.host}\r\nX-Tonalith-Token: {server.token}\r\n"
                "Transfer-Encoding: chunked\r\n\r\n")
        sock.sendall(head.encode())
        sock.settimeout(2)
        sent = 0
        try:
            while sent < (200 << 20):
                sock.sendall(b"100000\r\n" + b"[" * 0x100000 + b"\r\n")
                sent += 0x100000
        except (BrokenPipeError, ConnectionResetError, socket.timeout):
            pass
        if sent >= (200 << 20):
            fail("the server read a 200 MB chunked body")
        try:
            status, answer = read_answer(sock)
        except (socket.timeout, ConnectionResetError):
            status, answer = None, ""
        if status not in (413, None):
            fail(f"a chunked body over the limit: status {status}: {answer[:200]}")
        print(f"a chunked body over the limit: {status or 'connection closed'} after {sent >> 20} MB")
    # The server still answers, and its state is untouched.
    status, _, body = server.request("GET", "/api/state")
    if status != 200:
        fail(f"after the refusals: status {status}")
    server.check_memory("refused bodies")


def drip(server, stop, sockets):
    """A client that sends a header line every two seconds, forever, without a token."""
    try:
        sock = server.connect(timeout=60)
    except OSError:
        return
    sockets.append(sock)
    try:
        sock.sendall(f"GET /api/state HTTP/1.1\r\nHost: {server.host}\r\n".encode())
        i = 0
        while not stop.wait(2):
            sock.sendall(f"X-Drip-{i}: {i}\r\n".encode())
            i += 1
    except OSError:
        pass


def case_slow_clients(server):
    # Ten connections dripping headers, as a hostile page or a stuck client would: the token
    # holder's requests are answered as ever, each within a second.
    stop = threading.Event()
    sockets = []
    drippers = [threading.Thread(target=drip, args=(server, stop, sockets)) for _ in range(10)]
    for thread in drippers:
        thread.start()
    try:
        time.sleep(1)
        slowest = 0.0
        for i in range(12):
            started = time.monotonic()
            try:
                status, _, _ = server.request("GET", "/api/state", timeout=5)
            except OSError as e:
                fail(f"request {i} beside ten slow clients: {e}")
            took = time.monotonic() - started
            slowest = max(slowest, took)
            if status != 200 or took > 1.0:
                fail(f"request {i} beside ten slow clients: status {status} after {took:.2f} s")
            time.sleep(0.5)
        print(f"beside ten slow clients: the slowest of 12 requests took {slowest * 1000:.0f} ms")
    finally:
        stop.set()
        for thread in drippers:
            thread.join(5)
        for sock in sockets:
            sock.close()
    server.check_memory("ten slow clients")


def case_stop_slow(tonalith, picture):
    # Ctrl-C or SIGTERM with slow clients connected, one mid-headers and one mid-body: the server
    # is gone within about a second (1.5 s, for a busy machine), with the signal's status.
    for stop_signal, expected in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
        server = Server(tonalith, picture)
        try:
            slow = server.connect()
            slow.sendall(f"GET /api/state HTTP/1.1\r\nHost: {server.host}\r\nX-Slow: ".encode())
            uploading = server.connect()
            uploading.sendall((f"POST /api/chain HTTP/1.1\r\nHost: {server.host}\r\n"
                               f"X-Tonalith-Token: {server.token}\r\nContent-Length: 1000\r\n\r\n{{").encode())
            time.sleep(0.5)
            started = time.monotonic()
            server.process.send_signal(stop_signal)
            try:
                code = server.process.wait(1.5)
            except subprocess.TimeoutExpired:
                fail(f"the server still runs 1.5 s after {stop_signal.name} with slow clients connected")
            took = time.monotonic() - started
            print(f"stopped {took * 1000:.0f} ms after {stop_signal.name}, exit {code}")
            if code != expected:
                fail(f"exit {code} after {stop_signal.name}, expected {expected}")
            slow.close()
            uploading.close()
        finally:
            server.stop()


def case_wrapping(server):
    # Integers the JSON carries past any int range: refused, not wrapped round to small ones.
    before = server.request("GET", "/api/state")[2]
    cases = [
        ("/api/track", b'{"track":0,"value":18446744073709551516}'),
        ("/api/track", b'{"track":18446744073709551616,"value":0}'),
        ("/api/track", b'{"track":0,"value":-9223372036854775809}'),
        ("/api/select", b'{"stage":18446744073709551615}'),
        ("/api/model", b'{"model":4294967296}'),
    ]
    for path, body in cases:
        status, _, answer = server.request("POST", path, {"Content-Type": "application/json"}, body)
        if status != 400:
            fail(f"{path} {body.decode()}: status {status}, expected 400: {answer[:200]!r}")
    after = server.request("GET", "/api/state")[2]
    if before != after:
        fail("a refused number changed the dialog")


def case_port_80(tonalith, picture):
    # A browser leaves :80 out of Host and Origin. Binding port 80 takes root: in a private
    # network namespace, so nothing on the machine is disturbed.
    if os.geteuid() != 0:
        print("skipped: binding port 80 needs root")
        sys.exit(SKIP)
    if os.environ.get("GRADE_IN_NETNS") != "1":
        if not shutil.which("unshare") or not shutil.which("ip"):
            print("skipped: needs unshare and ip")
            sys.exit(SKIP)
        env = dict(os.environ, GRADE_IN_NETNS="1", GRADE_PICTURE=picture)
        inner = f"ip link set lo up && exec {sys.executable} {os.path.abspath(__file__)} port_80 {tonalith}"
        result = subprocess.run(["unshare", "-n", "sh", "-c", inner], env=env, timeout=60)
        sys.exit(result.returncode)
    server = Server(tonalith, picture, "--port", "80")
    try:
        cases = [
            ({"Host": "127.0.0.1"}, 200),
            ({"Host": "localhost"}, 200),
            ({"Host": "127.0.0.1:80"}, 200),
            ({"Host": "127.0.0.1", "Origin": "http://127.0.0.1"}, 200),
            ({"Host": "127.0.0.1", "Origin": "http://localhost"}, 200),
            ({"Host": "127.0.0.1", "Origin": "http://evil.example"}, 403),
            ({"Host": "evil.example"}, 403),
            ({"Host": "127.0.0.1:8080"}, 403),
        ]
        for headers, expected in cases:
            status, head, _ = server.request("GET", "/api/state", headers)
            if status != expected:
                fail(f"port 80 with {headers}: status {status}, expected {expected}: {head[:200]}")
    finally:
        server.stop()


def case_open_private(tonalith, picture):
    # --open hands the browser a private file that forwards to the page: the token is on no
    # command line, the file is readable by its owner only, and it goes when the server stops.
    work = tempfile.mkdtemp()
    try:
        bin_dir = os.path.join(work, "bin")
        os.mkdir(bin_dir)
        record = os.path.join(work, "argv.txt")
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as script:
            script.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > "{record}"\nsleep 5\n')
        os.chmod(opener, 0o755)
        runtime = os.path.join(work, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"], XDG_RUNTIME_DIR=runtime)
        server = Server(tonalith, picture, "--open", env=env)
        try:
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and not (os.path.exists(record) and os.path.getsize(record)):
                time.sleep(0.05)
            with open(record) as f:
                args = f.read().split("\n")[:-1]
            # Every process's arguments, xdg-open's (still asleep) among them.
            token = server.token.encode()
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        cmdline = f.read()
                except OSError:
                    continue
                if token in cmdline:
                    fail(f"the token is in the arguments of process {entry}: {cmdline[:200]!r}")
            if len(args) != 1 or server.token in args[0]:
                fail(f"xdg-open got {args}")
            page = args[0]
            if not page.startswith(runtime + "/"):
                fail(f"the page {page} is not under XDG_RUNTIME_DIR {runtime}")
            mode = stat.S_IMODE(os.stat(page).st_mode)
            folder = stat.S_IMODE(os.stat(os.path.dirname(page)).st_mode)
            if mode & 0o077 or folder & 0o077:
                fail(f"the page is {oct(mode)} in a folder {oct(folder)}: others may read it")
            with open(page) as f:
                text = f.read()
            if server.url not in text:
                fail(f"the page does not lead to {server.url}: {text[:300]}")
            # The page's address works (token and all).
            status, _, _ = server.request("GET", "/?token=" + server.token, token=False)
            if status != 200:
                fail(f"the forwarded address answers {status}")
        finally:
            server.stop()
        if server.process.returncode != 130:
            fail(f"exit {server.process.returncode} after SIGINT")
        if os.path.exists(page) or os.path.exists(os.path.dirname(page)):
            fail("the page and its folder outlive the server")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) != 3:
        print("usage: grade_limits_test.py CASE TONALITH", file=sys.stderr)
        sys.exit(2)
    case, tonalith = sys.argv[1], os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp()
    try:
        picture = os.path.join(work, "picture.png")
        if os.environ.get("GRADE_PICTURE"):
            picture = os.environ["GRADE_PICTURE"]
        else:
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1", "-frames:v", "1",
                            picture], check=True, timeout=60)
        if case in ("port_80", "open_private", "stop_slow"):
            globals()["case_" + case](tonalith, picture)
        else:
            test = globals().get("case_" + case)
            if not test:
                fail(f"no case {case}")
            server = Server(tonalith, picture)
            try:
                test(server)
            finally:
                server.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"ok: grade {case}")


if __name__ == "__main__":
    main()
