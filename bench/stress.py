"""The stress run of the capture service and of cold commands (bench/stress.sh).

Serves its own pages on 127.0.0.1, sends the service 2,000 requests from 32
clients at once, a tenth of them hostile (a page that allocates in a tight
loop, a page that never finishes loading, a client that never reads its
answer, a client that leaves at once), then runs 200 cold commands 8 at a
time. Every ordinary request asks for a page of its own colour, so a picture
given to the wrong request shows. Prints what was answered, wrong, lost,
which processes died and the peak memory.

Usage: python3 bench/stress.py BUILD_BIN_DIR
"""
import http.server
import os
import random
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

BIN = sys.argv[1]
PROGRAM = os.path.join(BIN, "tolvane-capture")
REQUESTS = 2000
CLIENTS = 32
COMMANDS = 200
COMMANDS_AT_ONCE = 8
SIDE = 64

TIGHT_LOOP = (b"<!doctype html><body><script>const kept = [];"
              b"for (;;) { const a = new Float64Array(1 << 20); a.fill(1.5); kept.push(a); }"
              b"</script></body>")


class Pages(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/colour":
            colour = query["c"][0]
            body = ("<!doctype html><html><body style='margin:0'><div style='width:%dpx;"
                    "height:%dpx;background:#%s'></div></body></html>" % (SIDE, SIDE, colour))
            self.answer(body.encode())
        elif url.path == "/loop":
            self.answer(TIGHT_LOOP)
        elif url.path == "/hang":
            # Headers and a first piece, then nothing more for a long time.
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.end_headers()
            try:
                self.wfile.write(b"<!doctype html><body>never ends")
                self.wfile.flush()
                time.sleep(120)
            except OSError:
                pass
        else:
            self.send_error(404)

    def answer(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def png_colour(data):
    """The colour of the first pixel of an 8-bit RGB or RGBA PNG, or None."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return None
    at, idat, width, kind = 8, b"", 0, 0
    while at + 8 <= len(data):
        length, name = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if name == b"IHDR":
            width, _, depth, kind = struct.unpack(">IIBB", chunk[:10])
            if depth != 8 or kind not in (2, 6):
                return None
        elif name == b"IDAT":
            idat += chunk
        at += 12 + length
    try:
        raw = zlib.decompress(idat)
    except zlib.error:
        return None
    size = 3 if kind == 2 else 4
    if len(raw) < 1 + width * size:
        return None
    # The first row's filter can only refer to the pixel on the left.
    return "%02x%02x%02x" % (raw[1], raw[2], raw[3])


def request(port, target, mode="read", timeout=120):
    """(status, body); status None when the connection gave no answer."""
    s = socket.socket()
    if mode == "unread":
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(timeout)
    try:
        s.connect(("127.0.0.1", port))
        s.sendall(("GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" % target).encode())
        if mode == "unread":
            time.sleep(5)
            return ("unread", b"")
        if mode == "leave":
            time.sleep(0.3)
            return ("left", b"")
        data = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            data += piece
    except OSError:
        return (None, b"")
    finally:
        s.close()
    head, _, body = data.partition(b"\r\n\r\n")
    match = re.match(rb"HTTP/1\.[01] (\d+)", head)
    return (int(match.group(1)) if match else None, body)


def descendants(root):
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
            parents[int(name)] = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError):
            pass
    tree = [root]
    for pid in tree:
        tree.extend(p for p, parent in parents.items() if parent == pid)
    return tree


def tree_rss_mb(root):
    total = 0
    for pid in descendants(root):
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total // 1024


def run_at_once(work, count):
    """Runs `work` in `count` threads at once; the seconds until all end."""
    start = time.time()
    threads = [threading.Thread(target=work) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.time() - start


class Sampler(threading.Thread):
    def __init__(self, root):
        super().__init__(daemon=True)
        self.root, self.peak, self.running = root, 0, True

    def run(self):
        while self.running:
            self.peak = max(self.peak, tree_rss_mb(self.root))
            time.sleep(0.1)


def service_run(page_port, work):
    args = [PROGRAM, "--serve", "127.0.0.1:0", "--jobs", "8", "--queue", "64",
            "--memory-limit", "512", "--allow-host", "127.0.0.1"]
    if os.geteuid() == 0:
        args.append("--allow-root")
    log = open(os.path.join(work, "service.log"), "w+")
    service = subprocess.Popen(args, stderr=log)
    port = None
    for _ in range(600):
        time.sleep(0.1)
        log.seek(0)
        match = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", log.read())
        if match:
            port = int(match.group(1))
            break
        if service.poll() is not None:
            break
    if port is None:
        print("the service did not start")
        service.kill()
        return
    sampler = Sampler(service.pid)
    sampler.start()
    plan = ["ordinary"] * (REQUESTS - REQUESTS // 10)
    plan += ["memory", "hang", "unread", "leave"] * (REQUESTS // 40)
    random.Random(22).shuffle(plan)
    counts = {"answered": 0, "wrong": 0, "lost": 0, "refused": 0, "hostile ended": 0,
              "hostile not ended": 0}
    lock = threading.Lock()
    next_index = [0]
    page = "http://127.0.0.1:%d" % page_port

    def client():
        while True:
            with lock:
                if next_index[0] >= len(plan):
                    return
                index = next_index[0]
                next_index[0] += 1
            kind = plan[index]
            if kind == "ordinary":
                colour = "%06x" % (index * 2654435761 % 0xFFFFFF)
                target = ("/capture?url=%s&format=png&width=%d&height=%d" %
                          (urllib.parse.quote("%s/colour?c=%s" % (page, colour), safe=""),
                           SIDE, SIDE))
                status, body = request(port, target)
                with lock:
                    if status == 200:
                        counts["answered" if png_colour(body) == colour else "wrong"] += 1
                    elif status == 503:
                        counts["refused"] += 1
                    else:
                        counts["lost"] += 1
            else:
                path = {"memory": "/loop", "hang": "/hang"}.get(kind, "/hang")
                target = "/capture?url=%s&timeout=5" % urllib.parse.quote(page + path, safe="")
                status, _ = request(port, target, mode={"unread": "unread",
                                                        "leave": "leave"}.get(kind, "read"))
                ended = (status in (502, 504) if kind in ("memory", "hang")
                         else status in ("unread", "left"))
                with lock:
                    counts["hostile ended" if ended else "hostile not ended"] += 1

    seconds = run_at_once(client, CLIENTS)
    alive = service.poll() is None
    health = request(port, "/healthz") if alive else (None, b"")
    sampler.running = False
    service.terminate()
    status = service.wait(timeout=120)
    log.seek(0)
    deaths = 0 if alive and status == 0 else 1
    print("service: %d requests from %d clients (%d hostile) in %.1f s" %
          (REQUESTS, CLIENTS, REQUESTS // 10, seconds))
    print("  ordinary: %d answered, %d wrong, %d lost, %d refused (503)" %
          (counts["answered"], counts["wrong"], counts["lost"], counts["refused"]))
    print("  hostile: %d ended as they should, %d not" %
          (counts["hostile ended"], counts["hostile not ended"]))
    print("  process deaths: %d (exit status %s); health at the end: %s" %
          (deaths, status, health[0]))
    print("  peak memory of the service's process tree: %d MB" % sampler.peak)


def commands_run(page_port, work):
    counts = {"saved": 0, "wrong": 0, "failed": 0, "deaths": 0}
    peak = [0]
    lock = threading.Lock()
    next_index = [0]

    def worker():
        while True:
            with lock:
                if next_index[0] >= COMMANDS:
                    return
                index = next_index[0]
                next_index[0] += 1
            colour = "%06x" % (index * 40503 % 0xFFFFFF)
            out = os.path.join(work, "cold-%d.png" % index)
            command = subprocess.Popen(
                [PROGRAM, "--width", str(SIDE), "--height", str(SIDE),
                 "http://127.0.0.1:%d/colour?c=%s" % (page_port, colour), out],
                stderr=subprocess.DEVNULL)
            while command.poll() is None:
                with lock:
                    peak[0] = max(peak[0], tree_rss_mb(command.pid))
                time.sleep(0.05)
            with lock:
                if command.returncode < 0 or command.returncode > 128:
                    counts["deaths"] += 1
                elif command.returncode != 0:
                    counts["failed"] += 1
                else:
                    with open(out, "rb") as f:
                        right = png_colour(f.read()) == colour
                    counts["saved" if right else "wrong"] += 1

    seconds = run_at_once(worker, COMMANDS_AT_ONCE)
    print("commands: %d cold, %d at a time, in %.1f s" %
          (COMMANDS, COMMANDS_AT_ONCE, seconds))
    print("  %d saved, %d wrong, %d failed, %d died of a signal" %
          (counts["saved"], counts["wrong"], counts["failed"], counts["deaths"]))
    print("  peak memory of one command's process tree: %d MB" % peak[0])


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with tempfile.TemporaryDirectory() as work:
        service_run(server.server_address[1], work)
        commands_run(server.server_address[1], work)
    server.shutdown()


if __name__ == "__main__":
    main()
