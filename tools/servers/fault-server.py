#!/usr/bin/env python3
"""A static HTTP/1.1 file server for the tests, with faults chosen per URL.

    fault-server.py --root ROOT --log LOGDIR --state DIR
    fault-server.py --upstream http://HOST:PORT/BASE/ --log LOGDIR --state DIR

Serves ROOT on 127.0.0.1 at a port the system picks. Once it listens it writes DIR/pid, DIR/port
and DIR/refusing-port: a port held by a socket that is bound but never listens, so that connecting
to it is refused for as long as the server lives (no other program can take it meanwhile).

With --upstream it serves no folder but is a proxy in front of that web server (nginx in the
tests), so that the faults below meet a real server's answers: each file is asked of the upstream
at BASE + <path> (the path as the client sent it), with the client's Range when it is "bytes=N-"
and the scenario has no norange, once per request on a connection of its own. An upstream 200,
206 or 416 gives the file's size (Content-Length, or the total of Content-Range) and its bytes,
and the rules below then hold as for a local file, file offsets counted from the upstream's
Content-Range. Any other upstream status (404, 410, 403, ...) is passed on with its body; an
upstream that cannot be reached, or whose answer gives no size, gives 502.

URLs are http://127.0.0.1:PORT/<scenario>/<path>. <scenario> is one path segment: a name the test
chooses (letters, digits, '-', '_'), then comma-separated faults. The file served is ROOT/<path>
(or the upstream's BASE + <path>).

    busy=N         the first N requests answer 503 with a small body
    busy429=N      the same with 429
    status=CODE[:M]
                   every request (or the first M) answers CODE with a small body
    norange        Range is ignored: always 200 with the whole file
    cut=B[:M]      the first M (default 1) file responses announce the full Content-Length, then
                   the connection closes after B bytes of body
    extra=N        N bytes 'x' follow the file: the server serves a file that much longer
                   (Content-Length, Content-Range and range checks all count them)
    corrupt=OFF[:M]
                   the byte at file offset OFF is flipped (XOR 0xFF) in every response holding it
                   (or in the first M that hold it)
    stall=S[:M]    the first M (default 1) file responses send their headers, then wait S seconds
                   (fractions allowed) before the body; a client that leaves ends the wait
    rate=B         file bodies go out at about B bytes a second, each response on its own, in
                   slices of a tenth of a second: a slow line, so that a download lasts
    silent=M       the first M requests are read and never answered; the connection stays open
                   until the client leaves (at most 120 s)
    drop=M         the first M requests: the connection closes at once, with no response
    gate=N         every answer waits until N requests of the scenario have been answered at once
                   (the peak below), at most 10 s; from then on the gate stays open: many
                   requests in flight at once, whatever the machine's speed
    delay=MS       every answer waits MS milliseconds before its headers (a line with latency); a
                   client that leaves meanwhile gets nothing (logged as status=0)
    serve=PATH     the file served is PATH (ROOT/PATH, or the upstream's BASE + PATH), whatever
                   the request names: a cache that holds another file, as an older copy, for it;
                   with only=SUFFIX for those paths alone. PATH is percent-encoded, its '/' as %2F
                   (the scenario is one segment), and holds no ',' or '~'; it is refused as a
                   requested path would be when it leads out of ROOT
    only=SUFFIX    the faults apply only to paths ending in SUFFIX ("manifest.txt", ".zst",
                   "<hash>.zst"); other paths are served plainly, and logged all the same
    busyfor=MS     requests that reach this fault within MS milliseconds of the first one of the
                   scenario that reached it answer 503: a storm that lasts a while, whatever
                   the number of requests
    close          every answer of the scenario, whatever only= says, ends its connection
                   ("Connection: close"): a server that keeps no connection open, so that every
                   request comes on a new one, as each did before clients kept them

Several groups of faults, separated by '~', give different paths different faults: a request
meets the first group whose only= matches its path (a group without only= matches every path),
e.g. "t,status=404,only=a.zst~delay=500,busy=1,only=.zst". Only the first group starts with the
name.

Faults combine. A request meets them in this order, and each counter counts only the requests
that reach it: gate, delay, drop, silent, busy, busy429, status, busyfor, then the file (serve's PATH when
given; 404 when missing, 416 when the range starts past the end; the upstream is asked only here) and, for
responses that carry file bytes (200 or 206), stall, cut, corrupt and rate.
So "t,drop=1,busy=1" drops the first request, answers 503 to the second and serves the third.
Counters belong to one (scenario segment, path) pair and last as long as the server.

Range: only "bytes=N-" is understood. N below the size gives 206 with
"Content-Range: bytes N-(size-1)/size"; N at or past the size gives 416 with
"Content-Range: bytes */size". Any other Range value is ignored (200), as HTTP allows.

Each request adds one line to LOGDIR/<name>.log once its response has ended:
    GET <path> range=<N|-> cache=<no-cache|-> status=<code> sent=<body bytes written>
<path> is the path as the client sent it (still percent-encoded), without the scenario segment.
range is N for "bytes=N-", '-' without Range, else the header's value. cache is "no-cache" when
both Cache-Control and Pragma say no-cache, '-' when neither does, and names the one that does
otherwise. Dropped and silent requests log status=0 sent=0, and are logged as soon as they are
read (nothing will ever be sent), so that a test reading the log after its client gave up finds
them. While requests of a name are being answered, LOGDIR/<name>.inflight holds their number, so
that a reader can wait for the log to be complete, and LOGDIR/<name>.peak the most that were ever
answered at once. LOGDIR/<name>.held counts the requests that began a silent wait or a stall (the
headers already sent): a client is then waiting, and a test can act while it does.

Nothing outside ROOT is served: "..", ".", empty segments, backslashes and paths that resolve
outside ROOT (through symbolic links) answer 403. With --upstream the same segments answer 403
before the upstream is asked.
"""

import argparse
import http.client
import http.server
import os
import re
import select
import socket
import sys
import threading
import time
import urllib.parse

NAME_RE = re.compile(r"^[A-Za-z0-9_-]+$")
SILENT_LIMIT_S = 120.0
GATE_LIMIT_S = 10.0
CHUNK = 64 * 1024


class BadScenario(Exception):
    pass


def parse_count(value, what):
    if not re.fullmatch(r"[0-9]+", value or ""):
        raise BadScenario(f"{what} needs a whole number, not {value!r}")
    return int(value)


def parse_with_times(value, what):
    """"X" or "X:M": the value and for how many responses (default 1)."""
    first, colon, times = (value or "").partition(":")
    return first, (parse_count(times, what + " count") if colon else 1)


def parse_scenario(segment):
    first, *others = segment.split("~")
    faults = parse_group(first)
    faults["groups"] = [faults] + [parse_group(faults["name"] + "," + group) for group in others]
    return faults


def parse_group(segment):
    parts = segment.split(",")
    name = parts[0]
    if not NAME_RE.match(name):
        raise BadScenario(f"the scenario must start with a name of letters, digits, '-' or '_': {segment!r}")
    faults = {"name": name}
    for part in parts[1:]:
        key, has_value, value = part.partition("=")
        if key in ("busy", "busy429", "silent", "drop", "extra", "delay", "gate", "busyfor"):
            faults[key] = parse_count(value, key)
        elif key == "rate":
            faults[key] = parse_count(value, key)
            if faults[key] == 0:
                raise BadScenario("rate needs at least 1 byte a second")
        elif key in ("status", "corrupt"):
            first, colon, times = value.partition(":")
            number = parse_count(first, key)
            if key == "status" and not 100 <= number <= 599:
                raise BadScenario(f"status {number} is not an HTTP status")
            faults[key] = (number, parse_count(times, key + " count") if colon else None)
        elif key == "serve" and value:
            faults[key] = re.sub("%2[Ff]", "/", value)
        elif key == "only" and value and "/" not in value:
            faults[key] = value
        elif key in ("norange", "close") and not has_value:
            faults[key] = True
        elif key == "cut":
            size, times = parse_with_times(value, key)
            faults[key] = (parse_count(size, key), times)
        elif key == "stall":
            seconds, times = parse_with_times(value, key)
            if not re.fullmatch(r"[0-9]+(\.[0-9]+)?", seconds):
                raise BadScenario(f"stall needs seconds, not {seconds!r}")
            faults[key] = (float(seconds), times)
        else:
            raise BadScenario(f"unknown fault {part!r}")
    return faults


class State:
    """Counters, the log files and the in-flight counts, shared by every connection."""

    def __init__(self, log_dir):
        self.log_dir = log_dir
        self.lock = threading.Lock()
        self.counters = {}
        self.firsts = {}
        self.inflight = {}
        self.peaks = {}
        self.held = {}

    def since_first(self, scenario):
        """Seconds since the first call for `scenario` (0 for that first one)."""
        with self.lock:
            now = time.monotonic()
            first = self.firsts.setdefault(scenario, now)
            return now - first

    def take(self, scenario, path, fault, limit):
        """True while the counter of `fault` for (scenario, path) is within its first `limit`."""
        with self.lock:
            key = (scenario, path, fault)
            self.counters[key] = self.counters.get(key, 0) + 1
            return self.counters[key] <= limit

    def _write_inflight(self, name):
        target = os.path.join(self.log_dir, name + ".inflight")
        temp = target + ".tmp"
        with open(temp, "w") as f:
            f.write(str(self.inflight.get(name, 0)))
        os.replace(temp, target)

    def begin(self, name):
        with self.lock:
            self.inflight[name] = self.inflight.get(name, 0) + 1
            self._write_inflight(name)
            if self.inflight[name] > self.peaks.get(name, 0):
                self.peaks[name] = self.inflight[name]
                write_file(os.path.join(self.log_dir, name + ".peak"), f"{self.peaks[name]}\n")

    def hold(self, name):
        with self.lock:
            self.held[name] = self.held.get(name, 0) + 1
            write_file(os.path.join(self.log_dir, name + ".held"), f"{self.held[name]}\n")

    def peak(self, name):
        with self.lock:
            return self.peaks.get(name, 0)

    def end(self, name, line):
        with self.lock:
            with open(os.path.join(self.log_dir, name + ".log"), "a") as f:
                f.write(line + "\n")
            self.inflight[name] -= 1
            self._write_inflight(name)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "vrn-test-server"
    timeout = 300  # an idle keep-alive connection, or a client that stopped reading

    def version_string(self):
        return self.server_version

    def log_message(self, format, *args):  # the request log is ours; keep stderr quiet
        pass

    closing = False  # the scenario's "close": every answer ends its connection

    def end_headers(self):
        if self.closing:
            self.send_header("Connection", "close")  # also ends the connection after the answer
        super().end_headers()

    def do_HEAD(self):
        self.answer(head=True)

    def do_GET(self):
        self.answer(head=False)

    # ---- sending ---------------------------------------------------------------------------
    def write(self, data):
        """Writes body bytes; False when the client has gone."""
        try:
            self.wfile.write(data)
        except OSError:
            self.close_connection = True
            return False
        self.sent += len(data)
        return True

    def start_response(self, status, headers):
        try:
            self.send_response(status)
            for key, value in headers:
                self.send_header(key, value)
            self.end_headers()
            return True
        except OSError:
            self.close_connection = True
            return False

    def small_response(self, status, text):
        body = (text + "\n").encode()
        if self.start_response(status, [("Content-Type", "text/plain"), ("Content-Length", str(len(body)))]):
            if not self.head:
                self.write(body)

    def client_left(self, seconds):
        """Waits up to `seconds`; True as soon as the client closes its side."""
        deadline = time.monotonic() + seconds
        sock = self.connection
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return False
            try:
                readable, _, _ = select.select([sock], [], [], remaining)
                if readable and not sock.recv(4096, socket.MSG_PEEK):
                    return True
            except OSError:
                return True
            if readable:
                # The client sent more (a pipelined request): it has not left; just wait.
                time.sleep(remaining)
                return False

    # ---- one request -----------------------------------------------------------------------
    def answer(self, head):
        self.head = head
        self.sent = 0
        raw = self.path
        if "://" in raw:  # absolute-form request target: keep its path
            raw = "/" + raw.split("/", 3)[3] if raw.count("/") >= 3 else "/"
        raw = raw.split("?", 1)[0].split("#", 1)[0]
        segment, _, raw_file_path = raw[1:].partition("/")
        try:
            faults = parse_scenario(segment)
        except BadScenario as e:
            self.close_connection = True
            self.small_response(400, str(e))
            return
        self.closing = any("close" in group for group in faults["groups"])

        range_header = self.headers.get("Range")
        start = None
        if range_header is None:
            range_log = "-"
        else:
            m = re.fullmatch(r"\s*bytes\s*=\s*([0-9]+)\s*-\s*", range_header)
            if m:
                start = int(m.group(1))
                range_log = str(start)
            else:
                range_log = re.sub(r"\s+", "", range_header) or "''"
        cache_control = "no-cache" in (self.headers.get("Cache-Control") or "").lower()
        pragma = "no-cache" in (self.headers.get("Pragma") or "").lower()
        cache_log = {(True, True): "no-cache", (False, False): "-",
                     (True, False): "cache-control:no-cache", (False, True): "pragma:no-cache"}[(cache_control, pragma)]

        name = faults["name"]
        state = self.server.state
        self.logged = False

        def log(status):
            if not self.logged:
                self.logged = True
                state.end(name, f"{self.command} {raw_file_path} range={range_log} cache={cache_log} "
                                f"status={status} sent={self.sent}")

        state.begin(name)
        status = 0
        try:
            status = self.serve(faults, segment, raw_file_path, start, log)
        finally:
            log(status)

    def serve(self, faults, segment, raw_file_path, start, log):
        """Answers one request; returns the status sent (0: none)."""
        state = self.server.state
        for group in faults["groups"]:
            if "only" not in group or raw_file_path.endswith(group["only"]):
                faults = group
                break
        else:
            faults = {"name": faults["name"]}

        def first_times(fault, limit):
            return fault in faults and state.take(segment, raw_file_path, fault, limit)

        if "gate" in faults:
            # Held until that many answers of the scenario were in flight at once; open for good then.
            deadline = time.monotonic() + GATE_LIMIT_S
            while state.peak(faults["name"]) < faults["gate"] and time.monotonic() < deadline:
                time.sleep(0.01)
        if "delay" in faults and self.client_left(faults["delay"] / 1000):
            log(0)
            self.close_connection = True
            return 0

        if first_times("drop", faults.get("drop")):
            log(0)
            self.close_connection = True
            return 0
        if first_times("silent", faults.get("silent")):
            log(0)  # nothing will ever be sent: the line can be written now
            state.hold(faults["name"])
            self.client_left(SILENT_LIMIT_S)
            self.close_connection = True
            return 0
        if first_times("busy", faults.get("busy")):
            self.small_response(503, "busy")
            return 503
        if first_times("busy429", faults.get("busy429")):
            self.small_response(429, "too many requests")
            return 429
        if "status" in faults:
            code, times = faults["status"]
            if times is None or first_times("status", times):
                self.small_response(code, f"status {code}")
                return code
        if "busyfor" in faults and state.since_first(segment) < faults["busyfor"] / 1000:
            self.small_response(503, "busy")
            return 503

        ranged = start is not None and "norange" not in faults
        served_path = faults.get("serve", raw_file_path)
        source, refusal = self.server.source.open(served_path, start if ranged else None)
        if source is None:
            code, content_type, body = refusal
            if self.start_response(code, [("Content-Type", content_type), ("Content-Length", str(len(body)))]):
                if not self.head:
                    self.write(body)
            return code
        with source:
            return self.send_file(faults, first_times, source, start if ranged else None)

    def send_file(self, faults, first_times, source, start):
        """The file's answer: 200, 206 from `start` or 416, with the faults that touch its body."""
        file_size = source.size
        size = file_size + faults.get("extra", 0)
        headers = [("Content-Type", "application/octet-stream")]
        if "norange" not in faults:
            headers.append(("Accept-Ranges", "bytes"))
        if start is not None:
            if start >= size:
                body = b"range not satisfiable\n"
                self.start_response(416, [("Content-Range", f"bytes */{size}"), ("Content-Type", "text/plain"),
                                          ("Content-Length", str(len(body)))])
                if not self.head:
                    self.write(body)
                return 416
            status, first = 206, start
            headers.append(("Content-Range", f"bytes {first}-{size - 1}/{size}"))
        else:
            status, first = 200, 0
        headers.append(("Content-Length", str(size - first)))
        if not self.start_response(status, headers) or self.head:
            return status

        if "stall" in faults and first_times("stall", faults["stall"][1]):
            try:
                self.wfile.flush()
            except OSError:
                pass
            self.server.state.hold(faults["name"])
            if self.client_left(faults["stall"][0]):
                self.close_connection = True
                return status
        end = size
        if "cut" in faults and first_times("cut", faults["cut"][1]):
            end = min(size, first + faults["cut"][0])
            self.close_connection = True
        corrupt = None
        if "corrupt" in faults:
            offset, times = faults["corrupt"]
            if first <= offset < end and (times is None or first_times("corrupt", times)):
                corrupt = offset
        if not source.seek(min(first, file_size)):
            self.close_connection = True
            return status
        position = first
        chunk = CHUNK if "rate" not in faults else max(1, min(CHUNK, faults["rate"] // 10))
        began = time.monotonic()
        while position < end:
            if "rate" in faults:
                # Each slice waits until the bytes already sent are due at the chosen rate.
                wait = began + (position - first) / faults["rate"] - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
            if position < file_size:
                data = source.read(min(chunk, end - position, file_size - position))
                if not data:  # the file shrank, or the upstream ended early
                    self.close_connection = True
                    break
            else:
                data = b"x" * min(chunk, end - position)
            if corrupt is not None and position <= corrupt < position + len(data):
                data = bytearray(data)
                data[corrupt - position] ^= 0xFF
                data = bytes(data)
            if not self.write(data):
                break
            position += len(data)
        return status


def path_segments(raw_file_path):
    """The decoded segments of a request's path, or None when they could lead anywhere else."""
    try:
        path = urllib.parse.unquote(raw_file_path, errors="strict")
    except UnicodeDecodeError:
        return None
    segments = path.split("/")
    if "\0" in path or "\\" in path or any(s in ("", ".", "..") for s in segments):
        return None
    return segments


FORBIDDEN = (403, "text/plain", b"forbidden\n")
NOT_FOUND = (404, "text/plain", b"not found\n")


class LocalFile:
    """A file under ROOT, read from where `seek` puts it."""

    def __init__(self, f):
        self.f = f
        self.size = os.fstat(f.fileno()).st_size

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.f.close()

    def seek(self, position):
        self.f.seek(position)
        return True

    def read(self, n):
        return self.f.read(n)


class LocalRoot:
    def __init__(self, root):
        self.root = os.path.realpath(root)

    def open(self, raw_file_path, start):
        """(LocalFile, None), or (None, (status, content type, body)) when there is nothing to serve."""
        segments = path_segments(raw_file_path)
        if segments is None:
            return None, FORBIDDEN
        path = os.path.realpath(os.path.join(self.root, *segments))
        if not path.startswith(self.root + os.sep):
            return None, FORBIDDEN
        if not os.path.isfile(path):
            return None, NOT_FOUND
        try:
            return LocalFile(open(path, "rb")), None
        except OSError:
            return None, FORBIDDEN


class UpstreamFile:
    """The body of one upstream answer: the file's bytes from `offset` on, read forwards only."""

    def __init__(self, connection, response, size, offset):
        self.connection = connection
        self.response = response
        self.size = size
        self.offset = offset

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.connection.close()

    def read(self, n):
        try:
            data = self.response.read(n)
        except (OSError, http.client.HTTPException):
            return b""
        self.offset += len(data)
        return data

    def seek(self, position):
        """Skips to `position`; False when the body does not reach it or began past it."""
        while self.offset < position:
            if not self.read(min(CHUNK, position - self.offset)):
                return False
        return self.offset == position


class Upstream:
    TIMEOUT_S = 60

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        if parts.scheme != "http" or not parts.hostname or parts.query or parts.fragment:
            raise ValueError(f"--upstream needs an http://HOST:PORT/ URL, not {url!r}")
        self.host = parts.hostname
        self.port = parts.port or 80
        self.base = parts.path if parts.path.endswith("/") else parts.path + "/"

    def open(self, raw_file_path, start):
        """As LocalRoot.open, from the upstream's answer to the same path (and Range from `start`)."""
        if path_segments(raw_file_path) is None:
            return None, FORBIDDEN
        bad_gateway = (502, "text/plain", b"bad gateway\n")
        connection = http.client.HTTPConnection(self.host, self.port, timeout=self.TIMEOUT_S)
        try:
            headers = {} if start is None else {"Range": f"bytes={start}-"}
            connection.request("GET", self.base + raw_file_path, headers=headers)
            response = connection.getresponse()
            if response.status in (200, 206, 416):
                size, offset = self.extent(response)
                if size is not None:
                    return UpstreamFile(connection, response, size, offset), None
                answer = bad_gateway
            else:
                answer = (response.status, response.getheader("Content-Type", "text/plain"), response.read())
        except (OSError, http.client.HTTPException):
            answer = bad_gateway
        connection.close()
        return None, answer

    @staticmethod
    def extent(response):
        """(file size, offset of the body's first byte), or (None, None) when the answer has none."""
        length = response.getheader("Content-Length")
        content_range = response.getheader("Content-Range") or ""
        if response.status == 200 and length is not None and length.isdigit():
            return int(length), 0
        m = re.fullmatch(r"bytes ([0-9]+)-([0-9]+)/([0-9]+)", content_range.strip())
        if response.status == 206 and m:
            return int(m.group(3)), int(m.group(1))
        m = re.fullmatch(r"bytes \*/([0-9]+)", content_range.strip())
        if response.status == 416 and m:
            response.read()  # its small body is not the file's
            return int(m.group(1)), int(m.group(1))
        return None, None


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128


def write_file(path, text):
    temp = path + ".tmp"
    with open(temp, "w") as f:
        f.write(text)
    os.replace(temp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--root", help="the folder served")
    where.add_argument("--upstream", help="the web server whose answers are served, http://HOST:PORT/")
    parser.add_argument("--log", required=True)
    parser.add_argument("--state", required=True, help="folder for the pid, port and refusing-port files")
    args = parser.parse_args()
    try:
        source = LocalRoot(args.root) if args.root is not None else Upstream(args.upstream)
    except ValueError as e:
        parser.error(str(e))
    os.makedirs(args.log, exist_ok=True)
    server = Server(("127.0.0.1", 0), Handler)
    server.state = State(args.log)
    server.source = source
    # Bound, never listening: connections to this port are refused while the server lives.
    refusing = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    refusing.bind(("127.0.0.1", 0))
    write_file(os.path.join(args.state, "pid"), f"{os.getpid()}\n")
    write_file(os.path.join(args.state, "refusing-port"), f"{refusing.getsockname()[1]}\n")
    write_file(os.path.join(args.state, "port"), f"{server.server_address[1]}\n")
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
