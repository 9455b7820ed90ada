#!/usr/bin/env python3
"""An editor page's gesture on the plug-in loaded by the test host: begin, one move, end; or, with
the key --preset, the load of the preset named VALUE.

usage: edit_client.py PORT TOKEN KEY VALUE
Prints "id=<parameter id>" of the key (or "loaded") and exits non-zero with a message when a reply
is wrong.
"""
import asyncio
import json
import sys

import websockets

PORT, TOKEN, KEY, VALUE = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]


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
        rows = (await call(ws, "1", "plugin.instances", None))["instances"]
        check(len(rows) == 1, f"instances {rows}")
        instance = rows[0]["instance"]
        if KEY == "--preset":
            await call(ws, "2", "plugin.preset-load", {"instance": instance, "name": VALUE})
            print("loaded", flush=True)
            return
        hello = await call(ws, "2", "plugin.hello", {"instance": instance})
        ids = [p["id"] for p in hello["params"] if p["key"] == KEY]
        check(len(ids) == 1, f"no parameter {KEY}")
        await call(ws, "3", "plugin.param-begin", {"instance": instance, "key": KEY})
        await call(ws, "4", "plugin.param-set", {"instance": instance, "key": KEY, "value": float(VALUE)})
        await call(ws, "5", "plugin.param-end", {"instance": instance, "key": KEY})
        print(f"id={ids[0]}", flush=True)


asyncio.run(main())
