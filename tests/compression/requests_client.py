"""Python requests against the service: transparent gzip, and a load-data
stream read chunk by chunk while its statement is still running.

usage: requests_client.py fetch <url> <body file or -> <out file>
       requests_client.py first-chunk <url> <body file> <lock-held command> <release command>
"""
import json
import subprocess
import sys

import requests


def fetch(url, body_file, out_file):
    if body_file == "-":
        r = requests.get(url, timeout=60)
    else:
        with open(body_file, "rb") as f:
            r = requests.post(url, data=f.read(), headers={"Content-Type": "application/json"}, timeout=60)
    r.raise_for_status()
    with open(out_file, "wb") as f:
        f.write(r.content)
    print(f"coding={r.headers.get('Content-Encoding', '')} vary={r.headers.get('Vary', '')}")


def first_chunk(url, body_file, still_waiting_cmd, release_cmd):
    """The first NDJSON line arrives, decoded, while the statement waits on a
    lock that only this test releases; the rest follows once it does."""
    with open(body_file, "rb") as f:
        body = f.read()
    r = requests.post(url, data=body, headers={"Content-Type": "application/json"}, stream=True, timeout=60)
    coding = r.headers.get("Content-Encoding", "")
    if coding != "gzip":
        sys.exit(f"FAIL: expected a gzip stream, got Content-Encoding {coding!r}")
    pieces = r.iter_content(chunk_size=None)  # one HTTP chunk at a time, decoded
    text = b""
    while b"\n" not in text:
        text += next(pieces)
    first = json.loads(text.split(b"\n", 1)[0])
    if first["complete"] or len(first["data"]) != 1:
        sys.exit(f"FAIL: unexpected first chunk {str(first)[:200]}")
    waiting = subprocess.run(still_waiting_cmd, shell=True, capture_output=True, text=True).stdout.strip()
    if waiting != "1":
        sys.exit(f"FAIL: the statement was not waiting when the first chunk arrived ({waiting!r})")
    subprocess.run(release_cmd, shell=True, check=True)
    for piece in pieces:
        text += piece
    chunks = [json.loads(line) for line in text.decode().splitlines()]
    rows = sum(len(c["data"] or []) for c in chunks)
    if not chunks[-1]["complete"] or rows != 3:
        sys.exit(f"FAIL: stream did not end complete after 3 rows: {rows} rows, last {str(chunks[-1])[:200]}")
    print("first chunk read while the statement was waiting; stream complete")


if __name__ == "__main__":
    if sys.argv[1] == "fetch":
        fetch(*sys.argv[2:5])
    elif sys.argv[1] == "first-chunk":
        first_chunk(*sys.argv[2:6])
    else:
        sys.exit(__doc__)
