#!/usr/bin/env python3
"""Real editor-page clients for the socket tests: each scenario talks to the socket on
127.0.0.1 and exits non-zero with a message when something is not as a page expects.

usage: editor_client.py SCENARIO PORT TOKEN INSTANCE
"""
import asyncio
import json
import os
import socket
import sys
import time

import websockets

SCENARIO, PORT, TOKEN, INSTANCE = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
HOST = "127.0.0.1"
URL = f"ws://{HOST}:{PORT}/zintra?token={TOKEN}"


def check(cond, what):
    if not cond:
        print("FAILED:", what, flush=True)
        sys.exit(1)


def raw_request(path, host=None, origin=None, method="GET", upgrade=True, timeout=3.0):
    """Sends one HTTP request; returns (status, body, closed_after)."""
    s = socket.create_connection((HOST, PORT), timeout=timeout)
    lines = [f"{method} {path} HTTP/1.1", f"Host: {host if host is not None else f'{HOST}:{PORT}'}"]
    if upgrade:
        lines += ["Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                  "Sec-WebSocket-Version: 13"]
    if origin is not None:
        lines.append(f"Origin: {origin}")
    s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    data = b""
    closed = False
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            chunk = s.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            closed = True
            break
        data += chunk
        if b"101 Switching" in data and b"\r\n\r\n" in data:
            break
    s.close()
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1]) if head else 0
    return status, body.decode(errors="replace"), closed


async def call(ws, id_, method, params, events=None):
    """Sends one request and returns its reply; events met meanwhile go to `events`."""
    await ws.send(json.dumps({"id": id_, "method": method, "params": params}))
    while True:
        msg = json.loads(await asyncio.wait_for(ws.recv(), 5))
        if "event" in msg:
            if events is not None:
                events.append(msg)
            continue
        check(msg.get("id") == id_, f"reply id {msg.get('id')} for {id_}")
        return msg


def connect(**kw):
    return websockets.connect(URL, max_size=8 * 1024 * 1024, ping_interval=None, **kw)


async def scenario_refusals():
    cases = [
        ("wrong token", f"/zintra?token={TOKEN[:-1]}{'0' if TOKEN[-1] != '0' else '1'}", None, None, 403, "forbidden"),
        ("missing token", "/zintra", None, None, 403, "forbidden"),
        ("foreign origin", f"/zintra?token={TOKEN}", None, "http://evil.example", 403, "forbidden"),
        ("origin in other case", f"/zintra?token={TOKEN}", None, "DEZIZOVAZODI://ui", 403, "forbidden"),
        ("wrong host", f"/zintra?token={TOKEN}", f"evil.example:{PORT}", None, 403, "forbidden"),
        ("host without port", f"/zintra?token={TOKEN}", HOST, None, 403, "forbidden"),
        ("host and token wrong", "/zintra?token=x", "evil.example", None, 403, "forbidden"),
        ("editor origin", f"/zintra?token={TOKEN}", None, "dezizovazodi://ui", 101, ""),
        ("localhost host", f"/zintra?token={TOKEN}", f"localhost:{PORT}", None, 101, ""),
        ("no origin", f"/zintra?token={TOKEN}", None, None, 101, ""),
    ]
    for what, path, host, origin, status, body in cases:
        got, got_body, closed = raw_request(path, host, origin)
        check(got == status, f"{what}: status {got}, expected {status}")
        if status != 101:
            check(got_body == body, f"{what}: body {got_body!r}")
            check(closed, f"{what}: the connection stays open after the refusal")
    got, _, _ = raw_request(f"/other?token={TOKEN}")
    check(got == 404, f"other path: {got}")
    got, _, _ = raw_request(f"/zintra?token={TOKEN}", method="POST", upgrade=False)
    check(got == 405, f"POST: {got}")


async def scenario_cap():
    pages = [await connect() for _ in range(16)]
    status, body, closed = raw_request(f"/zintra?token={TOKEN}")
    check(status == 503 and body == "too many connections" and closed, f"17th page: {status} {body!r}")
    await pages[0].close()
    await asyncio.sleep(0.3)
    extra = await connect()
    reply = await call(extra, "1", "plugin.instances", None)
    check(reply["result"]["connections"] == 16, f"connections {reply['result']['connections']}")
    for p in pages[1:] + [extra]:
        await p.close()


async def scenario_session():
    async with connect() as a, connect(origin="dezizovazodi://ui") as b:
        seen_a, seen_b = [], []
        r = await call(a, "1", "plugin.instances", None, seen_a)
        res = r["result"]
        check(res["yolnPort"] == PORT and res["connections"] == 2, f"instances {res}")
        check([i["instance"] for i in res["instances"]] == [INSTANCE], f"instances {res['instances']}")
        check(res["instances"][0]["format"] == "vst3" and res["instances"][0]["editorOpen"] is False, "row")
        hello = (await call(a, "2", "plugin.hello", {"instance": INSTANCE}, seen_a))["result"]
        check(hello["instance"] == INSTANCE and hello["yolnPort"] == PORT, f"hello {list(hello)}")
        keys = [p["key"] for p in hello["params"]]
        check("cutoff" in keys, f"keys {keys}")
        # A gesture: begin, two moves, end -> one journal row.
        r = await call(a, "3", "plugin.param-begin", {"instance": INSTANCE, "key": "cutoff"}, seen_a)
        check(r["result"] == {"ok": True, "opened": True}, f"begin {r}")
        r = await call(a, "4", "plugin.param-set", {"instance": INSTANCE, "key": "cutoff", "value": 700}, seen_a)
        check(r["result"]["state"]["params"]["cutoff"] == 700 and r["result"]["revision"] == 1, f"set {r}")
        r = await call(a, "5", "plugin.param-set", {"instance": INSTANCE, "key": "cutoff", "value": 800}, seen_a)
        r = await call(a, "6", "plugin.param-end", {"instance": INSTANCE, "key": "cutoff"}, seen_a)
        check(r["result"] == {"ok": True}, f"end {r}")
        r = await call(a, "7", "plugin.journal", {"instance": INSTANCE, "limit": 2.5}, seen_a)
        check(len(r["result"]["entries"]) == 1, f"journal {r}")
        r = await call(a, "8", "plugin.undo", {"instance": INSTANCE}, seen_a)
        check(r["result"]["state"]["params"]["cutoff"] == 1000 and r["result"]["history"] == {"redo": 1, "undo": 0},
              f"undo {r}")
        r = await call(a, "9", "plugin.redo", {"instance": INSTANCE}, seen_a)
        check(r["result"]["state"]["params"]["cutoff"] == 800, f"redo {r}")
        r = await call(a, "10", "plugin.redo", {"instance": INSTANCE}, seen_a)
        check(r["error"] == {"code": -32010, "message": "yoln error: no command in redo stack"}, f"redo {r}")
        r = await call(a, "11", "plugin.preset-load", {"instance": INSTANCE, "name": "Warm"}, seen_a)
        check(r["result"]["state"]["preset"] == "Warm" and r["result"]["state"]["params"]["cutoff"] == 500, f"preset {r}")
        r = await call(a, "12", "plugin.preset-load", {"instance": INSTANCE, "name": "/etc/passwd"}, seen_a)
        check(r["error"]["code"] == -32602 and "no preset named" in r["error"]["message"], f"preset path {r}")
        # Errors in the router's codes, before any instance lookup.
        r = await call(a, "13", "chan.subscribe", {"channel": "x"}, seen_a)
        check(r["error"] == {"code": -32004, "message": "unknown namespace: chan"}, f"chan {r}")
        r = await call(a, "14", "plugin.stream-open", {}, seen_a)
        check(r["error"] == {"code": -32005, "message": "unknown method: plugin.stream-open"}, f"stream {r}")
        r = await call(a, "15", "plugin.param-set", {"key": "cutoff", "value": 1}, seen_a)
        check(r["error"] == {"code": -32602, "message": "invalid params: missing string param `instance`"}, f"{r}")
        r = await call(a, "16", "plugin.param-set", {"instance": "nope", "key": "cutoff", "value": 1}, seen_a)
        check(r["error"] == {"code": -32001, "message": "panel not found: no plug-in instance `nope` in this process"},
              f"{r}")
        r = await call(a, "17", "plugin bad", None, seen_a)
        check(r["error"] == {"code": -32602, "message": "invalid command"}, f"bad method {r}")
        r = await call(a, "18", "plugin.param-set", {"instance": INSTANCE, "key": "gain", "value": True}, seen_a)
        check(r["result"]["state"]["params"]["gain"] == 1, f"true {r}")
        r = await call(a, "19", "plugin.note", {"instance": INSTANCE, "note": 60.0}, seen_a)
        check(r["error"]["message"] == "invalid params: note needs a note number 0 to 127", f"note {r}")
        r = await call(a, "20", "plugin.note", {"instance": INSTANCE, "note": 60, "velocity": 300}, seen_a)
        check(r["result"] == {"ok": True}, f"note {r}")
        r = await call(a, "21", "plugin.doc-command", {"instance": INSTANCE, "command": "x", "args": {"path": "/etc/passwd"}}, seen_a)
        check(r["error"]["code"] == -32602, f"doc-command {r}")
        r = await call(a, "22", "plugin.cable-connect", {"instance": INSTANCE, "from": "vesk58:out", "to": "vesk58:gate", "c": 300}, seen_a)
        check(r["result"]["state"]["cables"] == [{"c": 255, "from": "vesk58:out", "to": "vesk58:gate"}], f"cable {r}")
        # No editor window, so no panel: the folder pick answers at once and reports cancelled;
        # the file pick is a method of the engine half this product does not have.
        r = await call(a, "23", "plugin.samples-pick", {"instance": INSTANCE, "path": "/etc"}, seen_a)
        check(r["result"] == {"picking": True}, f"samples-pick {r}")
        r = await call(a, "24", "plugin.pick-file", {"instance": INSTANCE, "kind": "sound"}, seen_a)
        check(r["error"] == {"code": -32005, "message": "unknown method: plugin.pick-file"}, f"pick-file {r}")
        samples = [e for e in seen_a if e.get("event") == "plugin.samples"]
        check(len(samples) == 1 and samples[0]["target"] == INSTANCE and samples[0]["payload"]["cancelled"] is True
              and isinstance(samples[0]["payload"]["seq"], int) and len(samples[0]["payload"]) == 2, f"samples {samples}")
        # Page b reads every change a made, as "plugin.state".
        deadline = time.time() + 3
        while time.time() < deadline:
            try:
                msg = json.loads(await asyncio.wait_for(b.recv(), 0.5))
            except asyncio.TimeoutError:
                break
            seen_b.append(msg)
        states_b = [e for e in seen_b if e.get("event") == "plugin.state"]
        check(len(states_b) >= 7, f"page b saw {len(states_b)} state events")
        check(all(e["target"] == INSTANCE for e in states_b), "targets")
        sources = [e["payload"]["source"] for e in states_b]
        check("undo" in sources and "redo" in sources and "preset" in sources, f"sources {sources}")
        check(states_b[-1]["payload"]["state"]["cables"][0]["c"] == 255, "last state")
    print("session ok")


async def scenario_hold():
    async with connect() as a:
        r = await call(a, "1", "plugin.param-begin", {"instance": INSTANCE, "key": "mix"})
        check(r["result"]["opened"] is True, f"{r}")
        r = await call(a, "2", "plugin.param-set", {"instance": INSTANCE, "key": "mix", "value": 0.9})
        check("result" in r, f"{r}")
    # The page went away mid-gesture; the socket ends the gesture.


async def scenario_meters():
    async with connect() as a:
        names = set()
        scope_len = 0
        deadline = time.time() + 3
        while time.time() < deadline and len(names) < 3:
            msg = json.loads(await asyncio.wait_for(a.recv(), 3))
            if msg.get("event"):
                names.add(msg["event"])
                check(msg["target"] == INSTANCE and msg["payload"]["instance"] == INSTANCE, f"{msg}")
                if msg["event"] == "plugin.scope":
                    scope_len = len(msg["payload"]["samples"])
        check(names == {"plugin.meter", "plugin.transport", "plugin.scope"}, f"events {names}")
        check(scope_len == 600, f"scope {scope_len}")


async def scenario_no_meters():
    async with connect() as a:
        try:
            msg = await asyncio.wait_for(a.recv(), 0.4)
            check(False, f"event without an open editor: {msg}")
        except asyncio.TimeoutError:
            pass


async def scenario_frames():
    async with connect() as a:
        for i in range(9):
            await a.send("{not json" + str(i))
        r = await call(a, "ok", "plugin.instances", None)
        check("result" in r, "answered after nine bad frames")
        # 128-byte member passes, 129 fails; params array fails.
        r = await call(a, "p1", "plugin.instances", {"s": "a" * 128})
        check("result" in r, f"128 {r}")
        r = await call(a, "p2", "plugin.instances", {"s": "a" * 129})
        check(r["error"]["message"] == "invalid command", f"129 {r}")
        r = await call(a, "p3", "plugin.instances", [1])
        check(r["error"]["message"] == "invalid command", f"array {r}")
        deep = '{"id":"d","method":"plugin.instances","params":' + "[" * 5000 + "]" * 5000 + "}"
        await a.send(deep)
        r = await call(a, "after-deep", "plugin.instances", None)
        check("result" in r, "answered after a deeply nested frame")
        big = json.dumps({"id": "big", "method": "plugin.instances", "params": None})
        await a.send(big + " " * (65536 - len(big)))
        r = json.loads(await asyncio.wait_for(a.recv(), 5))
        check(r.get("id") == "big", f"65536-byte message {r}")
    async with connect() as a:
        for i in range(10):
            await a.send("garbage")
        try:
            await asyncio.wait_for(a.recv(), 3)
            check(False, "still open after ten bad frames")
        except websockets.ConnectionClosed:
            pass
    async with connect() as a:
        big = json.dumps({"id": "big", "method": "plugin.instances", "params": None})
        await a.send(big + " " * (65537 - len(big)))
        try:
            await asyncio.wait_for(a.recv(), 3)
            check(False, "a 65537-byte message was taken")
        except websockets.ConnectionClosed:
            pass


async def scenario_idle():
    # A page that never answers pings (a raw socket after the handshake) is dropped when idle.
    s = socket.create_connection((HOST, PORT), timeout=5)
    s.sendall((f"GET /zintra?token={TOKEN} HTTP/1.1\r\nHost: {HOST}:{PORT}\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    start = time.time()
    closed = False
    while time.time() - start < 5:
        try:
            chunk = s.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            closed = True
            break
    check(closed, "an idle page was not dropped")
    # A page that answers pings stays.
    async with connect() as a:
        await asyncio.sleep(1.0)
        r = await call(a, "1", "plugin.instances", None)
        check("result" in r, "a page answering pings was dropped")


async def scenario_tcp_limit():
    # The test socket allows two connections in their HTTP phase: a third is closed at once.
    held = [socket.create_connection((HOST, PORT), timeout=3) for _ in range(2)]
    await asyncio.sleep(0.2)
    third = socket.create_connection((HOST, PORT), timeout=3)
    check(third.recv(16) == b"", "a third connection in the HTTP phase was served")
    third.close()
    for h in held:
        h.close()
    await asyncio.sleep(0.2)
    async with connect() as a:  # a WebSocket page does not count once upgraded
        async with connect() as b, connect() as c:
            r = await call(c, "1", "plugin.instances", None)
            check(r["result"]["connections"] == 3, f"{r}")


def server_usage():
    pid = os.environ.get("VESK_SERVER_PID")
    if not pid:
        return None
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return fds, rss


async def hostile_run(count):
    """Hostile clients: slow heads, random bytes, bad frames, oversized and nested messages."""
    import random
    rnd = random.Random(7)
    async with connect() as good:
        for k in range(count):
            kind = k % 5
            try:
                if kind == 0:  # a slow head: half a request, then gone
                    s = socket.create_connection((HOST, PORT), timeout=2)
                    s.sendall(b"GET /zintra?token=")
                    s.close()
                elif kind == 1:  # random bytes
                    s = socket.create_connection((HOST, PORT), timeout=2)
                    s.sendall(bytes(rnd.getrandbits(8) for _ in range(rnd.randint(1, 3000))))
                    s.close()
                elif kind == 2:
                    async with connect() as ws:
                        for _ in range(3):
                            await ws.send(bytes(rnd.getrandbits(8) for _ in range(100)).hex())
                elif kind == 3:
                    async with connect() as ws:
                        await ws.send("[" * 60000)
                else:
                    async with connect() as ws:
                        await ws.send("x" * 70000)
            except (OSError, websockets.WebSocketException, asyncio.TimeoutError):
                pass
            if k % 50 == 0:
                r = await call(good, f"g{k}", "plugin.instances", None)
                check("result" in r, "the good page lost service")
        r = await call(good, "last", "plugin.instances", None)
        check("result" in r, "the good page lost service")


async def scenario_hostile():
    hostile = int(os.environ.get("VESK_EDITOR_HOSTILE", "100"))
    before = server_usage()
    await hostile_run(hostile)
    await asyncio.sleep(1.0)
    after = server_usage()
    print(f"hostile: {hostile} connections, good page served throughout; server fds/RSS kB {before} -> {after}",
          flush=True)


SCENARIOS = {
    "refusals": scenario_refusals, "cap": scenario_cap, "session": scenario_session, "hold": scenario_hold,
    "meters": scenario_meters, "no_meters": scenario_no_meters, "frames": scenario_frames,
    "idle": scenario_idle, "hostile": scenario_hostile, "tcp_limit": scenario_tcp_limit,
}

asyncio.run(SCENARIOS[SCENARIO]())
