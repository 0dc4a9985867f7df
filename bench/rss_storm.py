#!/usr/bin/env python3
"""Resident memory of the service before, during and after a storm of
concurrent load-data streams.

Starts the given binary on a loopback port against the PostgreSQL named by
the DBPG_TEST_PG_* variables (scripts/pg_sandbox.sh), measures VmRSS when
idle, its peak during STREAMS concurrent streams, and VmRSS a few seconds
after the last stream ended, plus the open descriptors before and after.

  bench/rss_storm.py build-release/src/cmd/database-postgres [STREAMS] [ROWS]

Environment:
  RSS_MODE=read      streams are read to the end (default)
  RSS_MODE=stall     each client reads one chunk, stops reading for 6 s and
                     then closes with a reset (its unread data), as a client
                     that hangs and is killed does
  RSS_RUNS=N         N runs of each way, interleaved (default 1)
  RSS_COMPARE=1      also run the binary with bench/no_trim.c preloaded (freed
                     memory never handed back), interleaved with the plain runs
"""
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time


def rss_kib(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def field(name, value):
    return {"name": name, "value": value, "multi_value": None}


def load_request(rows):
    env = os.environ
    body = json.dumps({
        "connect_fields": [
            field("host", env["DBPG_TEST_PG_HOST"]), field("port", env["DBPG_TEST_PG_PORT"]),
            field("login", env["DBPG_TEST_PG_USER"]), field("password", env["DBPG_TEST_PG_PASSWORD"]),
            field("database", env["DBPG_TEST_PG_DB"])],
        "query_fields": [field("sql", f"select g, repeat('x', 200) as pad, now() as t "
                                      f"from generate_series(1, {rows}) g")],
        "columns": [], "limit": 10000}).encode()
    head = (f"POST /api/v1/load-data HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
            f"Connection: close\r\nContent-Length: {len(body)}\r\n\r\n").encode()
    return head + body


def stream(port, request, out, i):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(request)
        n = 0
        while True:
            b = s.recv(1 << 16)
            if not b:
                break
            n += len(b)
        out[i] = n


def stall_then_reset(port, request, out, i):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    s.sendall(request)
    got = 0
    while got < (1 << 16):  # into the stream, not just its head
        b = s.recv(1 << 16)
        if not b:
            break
        got += len(b)
    out[i] = got
    time.sleep(6)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def no_trim_library():
    """Builds bench/no_trim.c once into a temporary shared library."""
    out = os.path.join(tempfile.mkdtemp(prefix="dbpg-notrim-"), "no_trim.so")
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "no_trim.c")
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", out, src], check=True)
    return out


def main():
    binary = sys.argv[1]
    streams = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    rows = int(sys.argv[3]) if len(sys.argv) > 3 else 200000
    mode = os.environ.get("RSS_MODE", "read")
    runs = int(os.environ.get("RSS_RUNS", "1"))
    ways = [("trim", None)]
    if os.environ.get("RSS_COMPARE") == "1":
        ways.append(("no_trim", no_trim_library()))
    for run in range(runs):
        for name, preload in ways:
            print(f"run={run + 1} way={name} mode={mode} ", end="")
            measure(binary, streams, rows, mode, preload)


def measure(binary, streams, rows, mode, preload):
    port = free_port()
    logdir = tempfile.mkdtemp(prefix="dbpg-rss-")
    env = dict(os.environ, KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT=str(port),
               KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH=os.path.join(logdir, "service.log"),
               KARDOVENTE_PLUGIN_POSTGRES_DISCOVERY_URL=f"http://127.0.0.1:{free_port()}")
    if preload:
        env["LD_PRELOAD"] = preload
    proc = subprocess.Popen([binary, "run"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(300):
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                time.sleep(0.05)
        request = load_request(rows)
        out = [0]
        stream(port, load_request(1000), out, 0)  # warm: the first request sets up what every request uses
        time.sleep(2)
        idle = rss_kib(proc.pid)
        fds_idle = descriptors(proc.pid)
        out = [0] * streams
        client = stall_then_reset if mode == "stall" else stream
        threads = [threading.Thread(target=client, args=(port, request, out, i)) for i in range(streams)]
        peak = 0
        for t in threads:
            t.start()
        while any(t.is_alive() for t in threads):
            peak = max(peak, rss_kib(proc.pid))
            time.sleep(0.05)
        for t in threads:
            t.join()
        ended = time.time()
        time.sleep(3)
        for _ in range(270):  # the stalled ones: until their sockets are closed
            if descriptors(proc.pid) <= fds_idle:
                break
            time.sleep(0.1)
        after = rss_kib(proc.pid)
        fds_after = descriptors(proc.pid)
        print(f"streams={streams} rows={rows} bytes/stream={min(out)}..{max(out)}")
        print(f"  idle_MiB={idle / 1024:.1f} storm_peak_MiB={peak / 1024:.1f} "
              f"after_MiB={after / 1024:.1f} after/idle={after / idle:.2f} "
              f"fds idle={fds_idle} after={fds_after} "
              f"(sampled {time.time() - ended:.1f}s after the last stream)")
    finally:
        proc.terminate()
        status = proc.wait(30)
        print(f"  exit status on SIGTERM: {status}")


if __name__ == "__main__":
    main()
