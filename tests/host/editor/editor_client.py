#!/usr/bin/env python3
"""Real editor-page clients for the socket tests: each scenario talks to the socket on
127.0.0.1 and exits non-zero with a message when something is not as a page expects.

usage: editor_client.py SCENARIO PORT TOKEN INSTANCE
"""
import asyncio
import base64
import hashlib
import json
import os
import socket
import sys
import time
import zlib

import websockets

SCENARIO, PORT, TOKEN, INSTANCE = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
HOST = "127.0.0.1"
URL = f"ws://{HOST}:{PORT}/zintra?token={TOKEN}"


def check(cond, what):
    if not cond:
        print("FAILED:", what, flush=True)
        sys.exit(1)


def raw_request(path, host=None, origin=None, method="GET", upgrade=True, timeout=3.0,
                key="dGhlIHNhbXBsZSBub25jZQ==", version="13"):
    """Sends one HTTP request; returns (status, body, closed_after). A key or version of None is left out."""
    s = socket.create_connection((HOST, PORT), timeout=timeout)
    lines = [f"{method} {path} HTTP/1.1", f"Host: {host if host is not None else f'{HOST}:{PORT}'}"]
    if upgrade:
        lines += ["Upgrade: websocket", "Connection: Upgrade"]
        if key is not None:
            lines.append(f"Sec-WebSocket-Key: {key}")
        if version is not None:
            lines.append(f"Sec-WebSocket-Version: {version}")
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
    # The WebSocket layer refuses a request it cannot upgrade before the token is looked at.
    got, got_body, _ = raw_request("/zintra?token=x", key=None)
    check((got, got_body) == (400, "expected a WebSocket key"), f"no key: {got} {got_body!r}")
    for version in ("8", None):
        got, got_body, _ = raw_request("/zintra?token=x", version=version)
        check((got, got_body) == (426, "expected WebSocket version 13"), f"version {version}: {got} {got_body!r}")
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
        # The pick's event comes by the push worker, not in order with the replies: on a slowed build
        # it may follow the next reply, so a waits for it.
        deadline = time.time() + 10
        while not any(e.get("event") == "plugin.samples" for e in seen_a) and time.time() < deadline:
            seen_a.append(json.loads(await asyncio.wait_for(a.recv(), 10)))
        samples = [e for e in seen_a if e.get("event") == "plugin.samples"]
        check(len(samples) == 1 and samples[0]["target"] == INSTANCE and samples[0]["payload"]["cancelled"] is True
              and isinstance(samples[0]["payload"]["seq"], int) and len(samples[0]["payload"]) == 2, f"samples {samples}")
        # Page b reads every change a made, as "plugin.state", up to the cable's (a's last change).
        # The pushes may pause on a busy machine, so b waits for that one rather than for a quiet spell.
        def last_seen():
            states = [e for e in seen_b if e.get("event") == "plugin.state"]
            return bool(states) and states[-1]["payload"]["state"].get("cables") == [
                {"c": 255, "from": "vesk58:out", "to": "vesk58:gate"}]
        deadline = time.time() + 20
        while not last_seen() and time.time() < deadline:
            try:
                msg = json.loads(await asyncio.wait_for(b.recv(), deadline - time.time()))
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
        # A request without params (object or short array form) does not read as a request: no reply.
        await a.send(json.dumps({"id": "np", "method": "plugin.instances"}))
        await a.send(json.dumps(["np2", "plugin.instances", None]))
        r = await call(a, "after-np", "plugin.instances", None)
        check("result" in r, f"answered after requests without params {r}")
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


async def scenario_slow_request():
    # A request whose handler runs past the idle limit (900 ms against 400) is no silence: its page
    # gets the reply and stays, answering pings, for the requests after it.
    async with connect() as a:
        r = await call(a, "slow", "slow.work", {"ms": 900})
        check(r.get("result") == {"slept": 900}, f"slow reply {r}")
        await asyncio.sleep(0.3)
        r = await call(a, "after", "plugin.instances", None)
        check("result" in r, "the page was dropped after its slow request")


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


# ---- an instance whose document has an engine state half (the test half of the C++ side) ---------

class Page:
    """One page of the half's instance: requests with fresh ids, events kept as they arrive."""

    def __init__(self, ws):
        self.ws, self.n, self.events = ws, 0, []

    async def raw(self, method, **params):
        self.n += 1
        return await call(self.ws, f"h{self.n}", "plugin." + method, {"instance": INSTANCE, **params}, self.events)

    async def ok(self, method, **params):
        r = await self.raw(method, **params)
        check("result" in r, f"{method} {params}: {r}")
        return r["result"]

    async def fails(self, method, code, message, **params):
        r = await self.raw(method, **params)
        check(r.get("error") == {"code": code, "message": message}, f"{method} {params}: {r}")

    async def state_bytes(self):
        """The state's canonical text, fetched in parts, with the hello that announced it."""
        hello = await self.ok("hello")
        if hello["state"] is not None:
            return None, hello
        data = b""
        for i in range(hello["parts"]):
            part = await self.ok("state", part=i, revision=hello["revision"])
            check(part["part"] == i and part["parts"] == hello["parts"] and part["revision"] == hello["revision"],
                  f"part {i}: {part}")
            data += base64.b64decode(part["data"])
        check(len(data) == hello["bytes"], f"{len(data)} bytes of {hello['bytes']}")
        check(hashlib.sha256(data).hexdigest() == hello["hash"], "SHA-256 of the parts")
        check(zlib.crc32(data) == hello["crc32"], "CRC-32 of the parts")
        return data, hello

    async def params(self):
        return (await self.ok("hello"))["state"]["params"]


async def scenario_half_group():
    async with connect() as ws:
        page = Page(ws)
        hello = await page.ok("hello")
        check(hello["tableHash"] == "th-1" and "params" not in hello and hello["parts"] == 1, f"hello {list(hello)}")
        check(hello["hello_extra"] == {"engineName": "test-half"} and "engineName" not in hello, "hello_extra")
        check(hello["history"] == {"compacted": False, "oldest_seq": 0, "pinned_at_risk": [], "redo": 0, "undo": 0},
              f"history {hello['history']}")
        check(await page.ok("group-begin", label="three edits") == {"opened": True}, "begin")
        check(await page.ok("group-begin") == {"opened": False}, "second begin")
        for key, value in (("cutoff", 700), ("gain", -12), ("mix", 0.25)):
            r = await page.ok("param-set", key=key, value=value)
            check(set(r) == {"seq", "revision"}, f"param-set {r}")
        end = await page.ok("group-end")
        check(set(end) == {"seq", "revision"}, f"group-end {end}")
        rows = (await page.ok("journal", limit=1000))["rows"]
        check(len(rows) == 1 and rows[0]["type"] == "group" and rows[0]["payload"]["label"] == "three edits"
              and len(rows[0]["payload"]["ops"]) == 3 and rows[0]["undone"] is False, f"journal {rows}")
        check(await page.params() == {**hello["state"]["params"], "cutoff": 700, "gain": -12, "mix": 0.25}, "grouped")
        undo = await page.ok("undo")
        check(undo["history"]["undo"] == 0 and undo["history"]["redo"] == 1 and "seq" in undo, f"undo {undo}")
        check(await page.params() == hello["state"]["params"], "one undo takes the whole group back")
        await page.ok("redo")
        check((await page.params())["gain"] == -12, "redo puts it back")
        # A group left open by a page that goes away is abandoned (the C++ side checks).
        check((await page.ok("group-begin"))["opened"] is True, "begin again")
        await page.ok("param-set", key="cutoff", value=111)
    print("half group ok")


async def scenario_half_bookmark():
    async with connect() as ws:
        page = Page(ws)
        await page.ok("layer-copy", layer=3)
        await page.ok("param-set", key="cutoff", value=440)
        await page.ok("param-set", key="gain", value=-9)
        await page.ok("limits-set", inline=0)  # every state travels in parts from here on
        marked, hello = await page.state_bytes()
        check(await page.ok("bookmark-set", seq=hello["seq"], name="keep me") == {"ok": True}, "bookmark-set")
        for value in (1000, 2000, 3000):
            await page.ok("param-set", key="cutoff", value=value)
        await page.ok("layer-copy", layer=7)
        await page.ok("cable-connect", **{"from": "vesk58:out", "to": "vesk58:voct"})
        jump = await page.ok("bookmark-jump", seq=hello["seq"])
        check(jump["kind"] == "undo" and jump["steps"] == 5, f"jump {jump}")
        recalled, _ = await page.state_bytes()
        check(recalled == marked, "the bookmarked state, byte for byte")
        check(json.loads(recalled)["ext"]["sound"] == {"layer": 3}, "the half's own ext came back too")
        # Forward again to the newest row, then back by a restore once the rows are compacted away.
        await page.ok("bookmark-set", seq=hello["seq"] + 5)
        jump = await page.ok("bookmark-jump", seq=hello["seq"] + 5)
        check(jump["kind"] == "redo" and jump["steps"] == 5, f"jump forward {jump}")
        check(await page.ok("bookmark-clear", seq=hello["seq"] + 5) == {"ok": True}, "clear")
        await page.fails("bookmark-jump", -32602, f"invalid params: NotFound: no Bookmark at {hello['seq'] + 5}",
                         seq=hello["seq"] + 5)
    print("half bookmark ok")


async def scenario_half_branch():
    async with connect() as ws:
        page = Page(ws)
        for value in (100, 200, 300):
            await page.ok("param-set", key="cutoff", value=value)
        line_a = await page.params()
        for _ in range(3):
            await page.ok("undo")
        await page.ok("param-set", key="gain", value=-3)
        await page.ok("param-set", key="gain", value=-6)
        line_b = await page.params()
        branches = (await page.ok("branch-list"))["branches"]
        check(len(branches) == 1 and branches[0]["id"] == 1 and branches[0]["rows"] == 3
              and branches[0]["label"] == "3 rows undone at Set cutoff" and branches[0]["bytes"] > 0, f"{branches}")
        r = await page.ok("branch-restore", id=1)
        check(set(r) == {"seq", "revision"}, f"restore {r}")
        check(await page.params() == line_a, "switched to the undone line's tip")
        check((await page.ok("branch-list"))["branches"] == [], "a restored branch leaves the list")
        await page.ok("undo")
        check(await page.params() == line_b, "and back: the other line as it was")
        await page.ok("undo")
        check((await page.params())["gain"] == -3, "whose history still undoes step by step")
        await page.ok("redo")
        await page.ok("redo")
        check(await page.params() == line_a, "redo switches once more")
    print("half branch ok")


async def scenario_half_browse():
    async with connect() as ws:
        page = Page(ws)
        before = await page.params()
        for name in ("Bell", "Brass"):
            r = await page.ok("preset-load", name=name, preview=True)
            check({"seq", "revision", "history"} <= set(r), f"browse {r}")
        r = await page.ok("journal")
        check(r["rows"] == [], f"browse steps are not recorded {r}")
        await asyncio.sleep(0.1)
        await page.ok("hello")
        states = [e["payload"] for e in page.events if e.get("event") == "plugin.state"]
        check(states and states[-1]["browse"] == {"count": 2, "name": "Brass"}, f"browse in pushes {states[-1:]}")
        kept = await page.ok("browse-keep")
        check(set(kept) == {"seq", "revision"}, f"keep {kept}")
        rows = (await page.ok("journal"))["rows"]
        check(len(rows) == 1 and rows[0]["type"] == "preset.load" and rows[0]["payload"]["count"] == 2
              and rows[0]["payload"]["prev"]["params"] == before, f"kept run {rows}")
        check(await page.ok("browse-keep") == {"seq": kept["seq"], "revision": kept["revision"]}, "nothing to keep")
        await page.ok("undo")
        check(await page.params() == before, "one undo leaves the whole run")
        # A step and an undo: the run is cancelled, nothing recorded.
        await page.ok("preset-load", name="Choir", preview=1)
        check((await page.params())["cutoff"] == 600, "step shown")
        await page.ok("undo")
        check(await page.params() == before and len((await page.ok("journal"))["rows"]) == 1, "cancelled")
        # `end` keeps a run; with no run it keeps nothing; a plain load folds a run in.
        await page.ok("preset-load", name="Bell", preview=True)
        end = await page.ok("preset-load", end=True)
        check({"seq", "revision", "history"} <= set(end), f"end {end}")
        await page.ok("preset-load", name="Brass", preview=True)
        await page.ok("preset-load", name="Choir")
        rows = (await page.ok("journal"))["rows"]
        check(rows[0]["payload"]["count"] == 2 and rows[0]["payload"]["name"] == "Choir", f"folded {rows[0]}")
    print("half browse ok")


async def scenario_half_parts():
    async with connect() as ws:
        page = Page(ws)
        await page.ok("blob-fill", bytes=100001)
        data, hello = await page.state_bytes()
        check(hello["bytes"] == 100001 and hello["parts"] == 3 and hello["state"] is None, f"{hello['bytes']}")
        check(len(data) == 100001 and json.loads(data)["ext"]["blob"].startswith("ahov"), "the state's text")
        part2 = await page.ok("state", part=2, revision=hello["revision"])
        check(len(base64.b64decode(part2["data"])) == 10001 and len(part2["data"]) == 13336, "the last part")
        await page.fails("state", -32602, "invalid params: invalid: part: 3 is past the last of 3",
                         part=3, revision=hello["revision"])
        # The big state was pushed in parts too.
        await asyncio.sleep(0.1)
        await page.ok("hello")
        pushed = [e["payload"] for e in page.events if e.get("event") == "plugin.state"]
        check(pushed and pushed[-1]["state"] is None and pushed[-1]["bytes"] == 100001
              and pushed[-1]["hash"] == hello["hash"] and pushed[-1]["crc32"] == hello["crc32"], "pushed in parts")
        r = await page.ok("param-set", key="cutoff", value=2500)
        await page.fails("state", -32602,
                         f"invalid params: conflict: stale revision: asked for {hello['revision']}, "
                         f"the engine is at {r['revision']}", part=0, revision=hello["revision"])
    print("half parts ok")


async def scenario_half_paged_hello():
    async with connect() as ws:
        page = Page(ws)
        await page.ok("blob-fill", bytes=5000)
        await page.ok("limits-set", inline=1000000)
        plain = await page.ok("hello")
        check(plain["state"] is not None and plain["parts"] == 1, "inline hello")
        await page.ok("limits-set", inline=4999, part=700)
        data, paged = await page.state_bytes()
        check(paged["parts"] == 8 and paged["bytes"] == 5000, f"{paged['parts']} parts")
        check(json.loads(data) == plain["state"], "the parts are the plain hello's state")
        same = lambda h: {k: v for k, v in h.items() if k not in ("state", "parts", "bytes", "crc32", "hash",
                                                                 "transport", "meter")}
        check(same(paged) == same(plain), f"the rest of the hello {same(paged)} {same(plain)}")
        await page.ok("limits-set", inline=5000)
        check((await page.ok("hello"))["state"] == plain["state"], "exactly the limit goes inline")
    print("half paged hello ok")


async def scenario_half_refusals():
    async with connect() as ws:
        page = Page(ws)
        await page.ok("param-set", key="cutoff", value=500)
        seq = (await page.ok("hello"))["seq"]
        cases = [
            ("group-end", {}, -32602, "invalid params: InvalidParams: no group is open"),
            ("bookmark-jump", {"seq": 999}, -32602, "invalid params: NotFound: no Bookmark at 999"),
            ("bookmark-set", {"seq": 999}, -32602, "invalid params: InvalidParams: row 999 is not in the History"),
            ("bookmark-jump", {"seq": 3.5}, -32602, "invalid params: missing whole-number param `seq`"),
            ("bookmark-jump", {"seq": -1}, -32602, "invalid params: missing whole-number param `seq`"),
            ("bookmark-set", {"seq": "3"}, -32602, "invalid params: missing whole-number param `seq`"),
            ("bookmark-clear", {}, -32602, "invalid params: missing whole-number param `seq`"),
            ("bookmark-set", {"seq": seq, "name": 7}, -32602,
             "invalid params: invalid: name: expected a string of at most 128 bytes"),
            ("branch-restore", {}, -32602, "invalid params: missing whole-number param `id`"),
            ("branch-restore", {"id": 9}, -32602, "invalid params: NotFound: no Branch 9"),
            ("preset-load", {}, -32602, "invalid params: invalid: preset-load: a name, a path or a token"),
            ("preset-load", {"name": "Nope", "preview": True}, -32602, "invalid params: NotFound: no Sound named Nope"),
            ("preset-load", {"path": "/etc/passwd"}, -32602,
             "invalid params: invalid: path: files are given by file token, never by path"),
            ("preset-load", {"token": "tk_0"}, -32602,
             "invalid params: not-found: token: unknown or forgotten (pick or drop the file again)"),
            ("preset-load", {"token": 5}, -32602, "invalid params: invalid: token: expected a string"),
            ("state", {"part": -1}, -32602, "invalid params: invalid: part: expected a whole number"),
            ("state", {"part": 1.5}, -32602, "invalid params: invalid: part: expected a whole number"),
            ("state", {"part": 0}, -32602, "invalid params: invalid: revision: a part is read for a revision"),
            ("state", {"part": 0, "revision": 0}, -32602,
             "invalid params: conflict: stale revision: asked for 0, the engine is at 1"),
            ("stream-open", {"stream": "Cpu"}, -32602,
             "invalid params: invalid: stream: expected a name such as `modvalues` or `cpu`"),
            ("stream-open", {"stream": "cpu", "keys": [str(i) for i in range(25)]}, -32602,
             "invalid params: limit: keys: 25 given, at most 24"),
            ("stream-open", {"stream": "cpu", "keys": "a"}, -32602, "invalid params: invalid: keys: expected an array of strings"),
            ("stream-close", {"stream": "9lives"}, -32602,
             "invalid params: invalid: stream: expected a name such as `modvalues` or `cpu`"),
            ("pick-file", {"kind": "Sound"}, -32602,
             "invalid params: invalid: kind: expected sound, material, tuning, folder, save-sound or save-material"),
            ("pick-file", {"kind": "sound", "name": 5}, -32602,
             "invalid params: invalid: name: expected a string of at most 128 bytes"),
            ("note", {"note": 128}, -32602, "invalid params: note needs a note number 0 to 127"),
            ("redo", {}, -32010, "yoln error: no command in redo stack"),
            ("nosuch", {}, -32005, "unknown method: plugin.nosuch"),
            ("crash", {}, -32010, "yoln error: plugin.crash: the product's handler panicked"),
            ("refuse", {}, -32602, "invalid params: limit: refused by the half"),
        ]
        for method, params, code, message in cases:
            await page.fails(method, code, message, **params)
        for i in range(8):
            check(await page.ok("stream-open", stream=f"s{i}", keys=["a", "a"]) == {"ok": True}, "open")
        await page.fails("stream-open", -32602, "invalid params: limit: streams: 8 are already open", stream="s8")
        check(await page.ok("stream-open", stream="s0", detail=True) == {"ok": True}, "a known name reopens")
        for i in range(15):
            await page.ok("param-set", key="mix", value=0.01 * (i + 1))
            await page.ok("bookmark-set", seq=seq + 1 + i)
        await page.ok("bookmark-set", seq=seq)
        await page.fails("bookmark-set", -32602, "invalid params: OverLimit: 16 Bookmarks are set: clear one first",
                         seq=seq + 100)
        # Inside a group: undo and browsing refuse; the 65th edit overflows the group.
        await page.ok("group-begin")
        await page.fails("undo", -32010, "yoln error: a group is open")
        await page.fails("preset-load", -32602,
                         "invalid params: InvalidParams: a group is open: close it before loading a Sound",
                         name="Bell", preview=True)
        await page.fails("bookmark-jump", -32602, "invalid params: InvalidParams: a group is open", seq=seq)
        for i in range(64):
            await page.ok("param-set", key="cutoff", value=100 + i)
        over = "invalid params: -32021 OverLimit: a group holds at most 64 commands: nothing was kept"
        await page.fails("param-set", -32602, over, key="cutoff", value=99)
        await page.fails("group-end", -32602,
                         "invalid params: OverLimit: a group holds at most 64 commands: nothing was kept")
        await page.ok("group-begin")
        await page.fails("blob-fill", -32602,
                         "invalid params: OverLimit: a group holds at most 1048576 bytes of commands: nothing was kept",
                         bytes=1100000)
        await page.fails("group-end", -32602,
                         "invalid params: OverLimit: a group holds at most 64 commands: nothing was kept")
    print("half refusals ok")


async def scenario_half_pushes():
    async with connect() as ws:
        page = Page(ws)
        await page.ok("stream-open", stream="cpu", keys=["load", "peak"])
        # Ten changes at once (sent without waiting for the replies): coalesced to a few pushes, the
        # last one the latest state.
        for i in range(10):
            await ws.send(json.dumps({"id": f"s{i}", "method": "plugin.param-set",
                                      "params": {"instance": INSTANCE, "key": "cutoff", "value": 1000 + i}}))
        last = None
        while last is None:
            msg = json.loads(await asyncio.wait_for(ws.recv(), 5))
            if msg.get("id") == "s9":
                last = msg["result"]
            elif "event" in msg:
                page.events.append(msg)
        # Until the last change's push and a tick have come (a busy machine may pause between pushes).
        def all_seen():
            pushed = [e for e in page.events if e.get("event") == "plugin.state"]
            ticked = any(e.get("event") == "plugin.half-tick" for e in page.events)
            return ticked and bool(pushed) and pushed[-1]["payload"]["revision"] == last["revision"]
        deadline = time.time() + 20
        while not all_seen() and time.time() < deadline:
            try:
                page.events.append(json.loads(await asyncio.wait_for(ws.recv(), deadline - time.time())))
            except asyncio.TimeoutError:
                break
        states = [e["payload"] for e in page.events if e.get("event") == "plugin.state"]
        check(1 <= len(states) < 10, f"{len(states)} state pushes for 10 changes")
        check(states[-1]["revision"] == last["revision"] and states[-1]["state"]["params"]["cutoff"] == 1009,
              f"the last push {states[-1]['revision']} {last}")
        check(len({s["revision"] for s in states}) == len(states), "no change pushed twice")
        check(states[-1]["parts"] == 1 and states[-1]["bytes"] > 0, "inline with its size")
        ticks = [e for e in page.events if e.get("event") == "plugin.half-tick"]
        check(ticks and ticks[-1]["target"] == INSTANCE and ticks[-1]["payload"]["instance"] == INSTANCE,
              f"the half's tick events {ticks[-1:]}")
    print("half pushes ok")


async def scenario_half_not_built():
    # The test took branch-list and preset-load out of the state-half method table.
    async with connect() as ws:
        page = Page(ws)
        await page.fails("branch-list", -32602,
                         "invalid params: NotBuilt: branch-list (the engine's state half) is not built yet")
        await page.fails("preset-load", -32602,
                         "invalid params: NotBuilt: preset-load of a Sound by path, token or as a browse run "
                         "(the engine's state half) is not built yet", name="Warm", preview=True)
        await page.ok("bookmark-set", seq=0)  # the other methods stay


async def scenario_slow_head():
    # The test socket gives a request head 300 ms from the connection: one that trickles in a byte at a
    # time is dropped without an answer, however steadily it comes.
    s = socket.create_connection((HOST, PORT), timeout=3)
    head = f"GET /zintra?token={TOKEN} HTTP/1.1\r\nHost: {HOST}:{PORT}\r\nX-Slow: ".encode() + b"a" * 100
    start = time.monotonic()
    closed = False
    s.settimeout(0.05)
    for byte in head:
        try:
            s.sendall(bytes([byte]))
            got = s.recv(64)
            check(got == b"", f"a slow head was answered: {got!r}")
            closed = True
        except socket.timeout:
            continue
        except OSError:  # reset while sending or reading
            closed = True
        break
    elapsed = time.monotonic() - start
    s.close()
    check(closed, f"a head trickling in for {elapsed:.1f} s was not dropped")
    check(0.25 <= elapsed < 2.0, f"the slow head was dropped after {elapsed:.2f} s")
    status, _, _ = raw_request("/elsewhere", upgrade=False)  # a whole head at once is still answered
    check(status == 404, f"status {status}")


SCENARIOS = {
    "refusals": scenario_refusals, "cap": scenario_cap, "session": scenario_session, "hold": scenario_hold,
    "meters": scenario_meters, "no_meters": scenario_no_meters, "frames": scenario_frames,
    "idle": scenario_idle, "slow_request": scenario_slow_request, "hostile": scenario_hostile, "tcp_limit": scenario_tcp_limit, "slow_head": scenario_slow_head,
    "half_group": scenario_half_group, "half_bookmark": scenario_half_bookmark, "half_branch": scenario_half_branch,
    "half_browse": scenario_half_browse, "half_parts": scenario_half_parts,
    "half_paged_hello": scenario_half_paged_hello, "half_refusals": scenario_half_refusals,
    "half_pushes": scenario_half_pushes, "half_not_built": scenario_half_not_built,
}

asyncio.run(SCENARIOS[SCENARIO]())
