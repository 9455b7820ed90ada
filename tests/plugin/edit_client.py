#!/usr/bin/env python3
"""An editor page's gesture on the plug-in loaded by the test host: begin, one move, end; or, with
the key --preset, the load of the preset named VALUE; with --learn, MIDI learn of the parameter
VALUE (prints "pending id=<id>"); with --learned, the learned bindings ("cc=key" per line); with
--doc-command, the document command VALUE (prints the refusal's message, or "applied"); with --drag,
a gesture of N moves on KEY, VALUE being "KEY:N" (the moves go from 100 upward in steps of 1).

usage: edit_client.py PORT TOKEN KEY VALUE
Prints "id=<parameter id>" of the key (or "loaded") and exits non-zero with a message when a reply
is wrong.
usage: edit_client.py PORT TOKEN --instances
Prints "connections=<open pages before this one> editorOpen=<0|1>" of the one instance.
"""
import asyncio
import json
import sys

import websockets

PORT, TOKEN, KEY = int(sys.argv[1]), sys.argv[2], sys.argv[3]
VALUE = sys.argv[4] if len(sys.argv) > 4 else ""


def check(cond, what):
    if not cond:
        print("FAILED:", what, flush=True)
        sys.exit(1)


async def call(ws, id_, method, params):
    await ws.send(json.dumps({"id": id_, "method": method, "params": params}))
    while True:
        msg = json.loads(await asyncio.wait_for(ws.recv(), 5))
        if "event" in msg:
            continue
        check(msg.get("id") == id_ and "result" in msg, f"{method}: {msg}")
        return msg["result"]


async def main():
    url = f"ws://127.0.0.1:{PORT}/zintra?token={TOKEN}"
    async with websockets.connect(url, max_size=8 * 1024 * 1024, ping_interval=None) as ws:
        listing = await call(ws, "1", "plugin.instances", None)
        rows = listing["instances"]
        check(len(rows) == 1, f"instances {rows}")
        if KEY == "--instances":
            print(f"connections={listing['connections'] - 1} editorOpen={int(rows[0]['editorOpen'])}", flush=True)
            return
        instance = rows[0]["instance"]
        if KEY == "--preset":
            await call(ws, "2", "plugin.preset-load", {"instance": instance, "name": VALUE})
            print("loaded", flush=True)
            return
        if KEY == "--doc-command":
            await ws.send(json.dumps({"id": "2", "method": "plugin.doc-command",
                                      "params": {"instance": instance, "command": VALUE, "args": {}}}))
            while True:
                msg = json.loads(await asyncio.wait_for(ws.recv(), 5))
                if msg.get("id") == "2":
                    break
            print(msg["error"]["message"] if "error" in msg else "applied", flush=True)
            return
        if KEY == "--learned":
            for b in (await call(ws, "2", "plugin.session-get", {"instance": instance}))["learn"]:
                print(f"{b['cc']}={b['key']}", flush=True)
            return
        hello = await call(ws, "2", "plugin.hello", {"instance": instance})
        if KEY == "--learn":
            ids = [p["id"] for p in hello["params"] if p["key"] == VALUE]
            check(len(ids) == 1, f"no parameter {VALUE}")
            r = await call(ws, "3", "plugin.learn-start", {"instance": instance, "key": VALUE})
            check(r == {"pending": VALUE}, f"learn-start {r}")
            print(f"pending id={ids[0]}", flush=True)
            return
        if KEY == "--drag":
            key, moves = VALUE.split(":")
            ids = [p["id"] for p in hello["params"] if p["key"] == key]
            check(len(ids) == 1, f"no parameter {key}")
            await call(ws, "3", "plugin.param-begin", {"instance": instance, "key": key})
            for n in range(int(moves)):
                await call(ws, f"m{n}", "plugin.param-set", {"instance": instance, "key": key, "value": 100.0 + n})
            await call(ws, "5", "plugin.param-end", {"instance": instance, "key": key})
            print(f"id={ids[0]}", flush=True)
            return
        ids = [p["id"] for p in hello["params"] if p["key"] == KEY]
        check(len(ids) == 1, f"no parameter {KEY}")
        await call(ws, "3", "plugin.param-begin", {"instance": instance, "key": KEY})
        await call(ws, "4", "plugin.param-set", {"instance": instance, "key": KEY, "value": float(VALUE)})
        await call(ws, "5", "plugin.param-end", {"instance": instance, "key": KEY})
        print(f"id={ids[0]}", flush=True)


asyncio.run(main())
