#!/usr/bin/env python3
"""Editor-page clients for the user-file methods: each scenario talks to the socket on 127.0.0.1
and exits non-zero with a message when something is not as a page expects.

usage: user_files_client.py SCENARIO PORT TOKEN INSTANCE ROOT
ROOT is the sample folder the test's stand-in panel picks.
"""
import asyncio
import json
import sys

import websockets

SCENARIO, PORT, TOKEN, INSTANCE, ROOT = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
URL = f"ws://127.0.0.1:{PORT}/zintra?token={TOKEN}"


def check(cond, what):
    if not cond:
        print("FAILED:", what, flush=True)
        sys.exit(1)


class Page:
    """One connection: requests with their replies, and the events that arrive meanwhile."""

    def __init__(self, ws):
        self.ws, self.events, self.n = ws, [], 0

    async def call(self, method, params=None):
        self.n += 1
        id_ = f"r{self.n}"
        body = {"instance": INSTANCE}
        body.update(params or {})
        await self.ws.send(json.dumps({"id": id_, "method": "plugin." + method, "params": body}))
        while True:
            msg = json.loads(await asyncio.wait_for(self.ws.recv(), 10))
            if "event" in msg:
                self.events.append(msg)
                continue
            check(msg.get("id") == id_, f"reply id {msg.get('id')} for {id_}")
            return msg

    async def ok(self, method, params=None):
        r = await self.call(method, params)
        check("result" in r, f"{method} {params}: {r}")
        return r["result"]

    async def error(self, method, params=None):
        r = await self.call(method, params)
        check("error" in r, f"{method} {params} succeeded: {r}")
        return r["error"]

    async def burst(self, method, count):
        """Sends `count` requests at once, then reads every reply; the results in any order."""
        ids = []
        for _ in range(count):
            self.n += 1
            ids.append(f"r{self.n}")
            await self.ws.send(json.dumps({"id": ids[-1], "method": "plugin." + method, "params": {"instance": INSTANCE}}))
        results, waiting = [], set(ids)
        while waiting:
            msg = json.loads(await asyncio.wait_for(self.ws.recv(), 10))
            if "event" in msg:
                self.events.append(msg)
                continue
            check(msg.get("id") in waiting and "result" in msg, f"{method} burst: {msg}")
            waiting.discard(msg["id"])
            results.append(msg["result"])
        return results

    async def event(self, name, pred=lambda p: True, timeout=10):
        """The first event of that name whose payload satisfies pred (events already seen count)."""
        loop = asyncio.get_running_loop()
        end = loop.time() + timeout
        while True:
            for i, e in enumerate(self.events):
                if e["event"] == name and pred(e["payload"]):
                    del self.events[: i + 1]
                    return e["payload"]
            left = end - loop.time()
            check(left > 0, f"no {name} event")
            msg = json.loads(await asyncio.wait_for(self.ws.recv(), left))
            if "event" in msg:
                self.events.append(msg)


def connect():
    return websockets.connect(URL, max_size=8 * 1024 * 1024, ping_interval=None)


async def scenario_library():
    async with connect() as ws:
        p = Page(ws)
        check(await p.ok("samples-state") == {"open": False, "bank": 0}, "closed state")
        check(await p.ok("samples-pick") == {"picking": True}, "pick")
        start = await p.event("plugin.samples", lambda b: "folder" in b)
        check(start["folder"] == ROOT and start["scanning"] is True, f"pick start {start}")
        done = await p.event("plugin.samples", lambda b: "scan" in b)
        check(done["scan"]["found"] == 5 and done["unsupported"] == 1 and done["open"] is True, f"scan {done}")
        check(done["seq"] > start["seq"], "seq grows")

        def names(res):
            return sorted(r["name"] for r in res["rows"])

        cases = [
            ("", ["groove", "kick", "riser", "snare", "tom"]),
            ("kick", ["kick"]),
            ("drums -snare", ["kick", "tom"]),
            ("#loops", ["groove"]),
            ("dir:fx", ["riser"]),
            ('"roov"', ["groove"]),
            ("rate:44100", []),  # the scan reads no audio: details are not known yet
            ("rate:0", ["groove", "kick", "riser", "snare", "tom"]),
            ("len<1", []),
            ("-\"kick\"", []),
        ]
        for q, expected in cases:
            got = names(await p.ok("samples-search", {"q": q}))
            check(got == expected, f"search {q!r}: {got}")
        rows = (await p.ok("samples-search", {"q": "drums"}))["rows"]
        ids = {r["name"]: r["id"] for r in rows}
        tagged = await p.ok("samples-tag", {"tag": "#Favourite", "ids": [ids["kick"], ids["tom"], 7]})
        check(tagged["changed"] == 2 and len(tagged["rows"]) == 2, f"tag {tagged}")
        check(names(await p.ok("samples-search", {"q": "#fav"})) == ["kick", "tom"], "tag search")
        check(names(await p.ok("samples-search", {"q": "tag:fav -tom"})) == ["kick"], "tag and not")
        kit = await p.ok("samples-kit", {"op": "create", "name": "Live Kit", "slots": 4})
        for slot, name in ((0, "kick"), (1, "snare")):
            await p.ok("samples-kit", {"op": "slot", "id": kit["id"], "slot": slot, "sample": ids[name]})
        kits = (await p.ok("samples-kit", {"op": "tag", "id": kit["id"], "tag": "Live!"}))["kits"]
        check(kits[0]["filled"] == 2 and kits[0]["tags"] == ["live"] and kits[0]["names"][:2] == ["kick", "snare"], f"kit {kits}")
        check(names(await p.ok("samples-search", {"q": "kit:live"})) == ["kick", "snare"], "kit search")
        loaded = await p.ok("samples-load-kit", {"id": kit["id"], "rate": 48000})
        check(loaded["kit"] == "Live Kit" and loaded["loaded"] == 2 and loaded["bank"] == 1, f"load kit {loaded}")
        check((await p.ok("samples-audition", {"id": ids["tom"]})) == {"ok": True}, "audition")
        # A rescan reports through an event; the library and its kit stay.
        check((await p.ok("samples-rescan"))["scanning"] is True, "rescan")
        again = await p.event("plugin.samples", lambda b: "scan" in b)
        check(again["scan"]["added"] == 0 and again["scan"]["found"] == 5 and len(again["kits"]) == 1, f"rescan {again}")
        state = await p.ok("samples-state")
        check(state["count"] == 5 and ["favourite", 2] in state["tags"], f"state {state}")
        print("kit", kit["id"], flush=True)


async def scenario_files():
    async with connect() as ws:
        p = Page(ws)
        about = await p.ok("about-get")
        check(about["id"] == "tonmarra-vesk58" and about["name"] == "Vesk58", f"about {about}")
        check(await p.ok("prefs-get") == {"zoom": 1.0}, "prefs default")
        check(await p.ok("prefs-set", {"zoom": 1.25}) == {"zoom": 1.25}, "prefs set")
        check(await p.ok("prefs-get") == {"zoom": 1.25}, "prefs read back")
        e = await p.error("prefs-set", {"zoom": "big"})
        check(e == {"code": -32602, "message": "invalid params: missing number param `zoom`"}, f"prefs error {e}")
        check(await p.ok("session-set", {"editor": {"tab": "mod", "open": [1, 2]}}) == {"ok": True}, "session set")
        s = await p.ok("session-get")
        check(s == {"editor": {"tab": "mod", "open": [1, 2]}, "learn": [], "pending": None}, f"session {s}")

        def patch(name, **extra):
            doc = {"format": "tonmarra-patch", "version": 1, "name": name, "product": "tonmarra-vesk58", "tone": {"cutoff": 0.25}}
            doc.update(extra)
            return doc

        for name in ("Warm Pad", "Bass One"):
            w = await p.ok("patch-write", {"doc": patch(name)})
            check(w == {"name": name, "file": name + ".tmpatch.json"}, f"write {w}")
        e = await p.error("patch-write", {"doc": patch("warm pad")})
        check(e["message"] == "invalid params: exists: a patch named `Warm Pad` is already saved", f"exists {e}")
        listed = await p.ok("patch-list")
        check([x["name"] for x in listed["patches"]] == ["Bass One", "Warm Pad"], f"list {listed}")
        check(await p.ok("patch-rename", {"from": "Bass One", "to": "Deep Bass"}) == {"name": "Deep Bass"}, "rename")
        check((await p.ok("patch-read", {"name": "Deep Bass"}))["tone"] == {"cutoff": 0.25}, "read")
        check(await p.ok("patch-favourites-set", {"keys": ["Deep Bass", "Warm Pad", "Deep Bass"]}) == {"keys": ["Deep Bass", "Warm Pad"]}, "favourites")
        check(await p.ok("patch-favourites") == {"keys": ["Deep Bass", "Warm Pad"]}, "favourites read")
        check(await p.ok("patch-delete", {"name": "warm pad"}) == {"deleted": "warm pad"}, "delete")
        check([x["name"] for x in (await p.ok("patch-list"))["patches"]] == ["Deep Bass"], "list after delete")
        e = await p.error("patch-foo")
        check(e == {"code": -32005, "message": "unknown method: plugin.patch-foo"}, f"patch-foo {e}")
        e = await p.error("session-bogus")
        check(e["code"] == -32005, f"session-bogus {e}")
        offer = await p.ok("set-offer")
        check(offer["available"] is False and offer["answer"] == "pending", f"offer {offer}")
        e = await p.error("set-offer-install")
        check(e["message"] == "invalid params: this bundle ships no Live set", f"install {e}")
        check(await p.ok("set-offer-dismiss") == {"answer": "dismissed"}, "dismiss")


async def scenario_tokens():
    async with connect() as ws:
        p = Page(ws)
        await p.ok("doc-command", {"command": "drop-here"})
        drop = await p.event("plugin.drop")
        check(drop["instance"] == INSTANCE and drop["x"] == 5 and len(drop["tokens"]) == 2, f"drop {drop}")
        check([t["name"] for t in drop["tokens"]] == ["kick.wav", "snare.wav"], f"names {drop['tokens']}")
        token = drop["tokens"][0]["token"]
        loaded = await p.ok("doc-command", {"command": "load", "args": {"token": token}})
        check(loaded["reply"] == {"loaded": "kick.wav"}, f"load {loaded}")
        # Hostile: a page's raw path, a forged token, a token for a method that takes no file.
        hostile = [
            ({"command": "load", "args": {"path": "/etc/passwd"}}, -32602, "path: files are given by sample id or file token, never by path"),
            ({"command": "load", "args": {"token": token, "path": "/etc/passwd"}}, -32602, "path: files are given by sample id or file token, never by path"),
            ({"command": "load", "args": {"token": "tk_" + "0" * 32}}, -32602, "not-found: token: unknown or forgotten (pick or drop the file again)"),
            ({"command": "load", "args": {"token": 7}}, -32602, "invalid: token: expected a string"),
            ({"command": "load", "args": {"sample": "0123456789abcdef"}}, -32602, "not-found (-32023): the library lists no sample 0123456789abcdef (open a folder in the library first)"),
        ]
        for params, code, text in hostile:
            e = await p.error("doc-command", params)
            check(e["code"] == code and e["message"].endswith(text), f"{params}: {e}")
        e = await p.error("preset-load", {"path": "/etc/passwd"})
        check(e["message"] == "invalid params: invalid: path: files are given by file token, never by path", f"preset path {e}")
        e = await p.error("preset-load", {"token": token})
        check("NotBuilt" in e["message"], f"preset token {e}")
        check("seq" in await p.ok("preset-load", {"name": "Warm"}), "preset by name")


async def scenario_learn():
    async with connect() as ws:
        p = Page(ws)
        check(await p.ok("learn-start", {"key": "cutoff"}) == {"pending": "cutoff"}, "learn start")
        check((await p.ok("session-get"))["pending"] == "cutoff", "pending")
        # The host plays controller 74 at its top value (the test's stand-in for the audio thread).
        await p.ok("doc-command", {"command": "play-cc", "args": {"cc": 74, "value": 127}})
        state = await p.event("plugin.state", lambda s: s["state"]["params"].get("cutoff") == 20000)
        check(state["source"] == "host", f"state {state['source']}")
        s = await p.ok("session-get")
        check(s["learn"] == [{"cc": 74, "key": "cutoff"}] and s["pending"] is None, f"learned {s}")
        await p.ok("doc-command", {"command": "play-cc", "args": {"cc": 74, "value": 0}})
        await p.event("plugin.state", lambda s: s["state"]["params"].get("cutoff") == 20)
        e = await p.error("learn-start", {"key": "nope"})
        check(e["message"] == "invalid params: no parameter nope", f"unknown key {e}")
        v = await p.ok("learn-clear", {"cc": 74})
        check(v["learn"] == [], f"cleared {v}")


async def scenario_hostile():
    async with connect() as a, connect() as b:
        pa, pb = Page(a), Page(b)
        await pa.ok("samples-pick")
        await pa.event("plugin.samples", lambda x: "scan" in x)
        # A thousand rescans at once over two pages: every one is answered, none piles a thread.
        replies = []
        for batch in await asyncio.gather(*[pg.burst("samples-rescan", 500) for pg in (pa, pb)]):
            replies += batch
        check(len(replies) == 1000 and all(r["scanning"] is True for r in replies), "rescans answered")
        for slot in (10 ** 12, 64, -1, 1.5, "0"):
            e = await pa.error("samples-slot", {"slot": slot})
            check(e["message"] == "invalid params: invalid: slot: expected a voice number", f"slot {slot}: {e}")
        for name in ("../../../etc/passwd", "/etc/passwd", "a\\b", ".hidden"):
            e = await pa.error("patch-read", {"name": name})
            check(e["code"] == -32602, f"patch-read {name}: {e}")
            doc = {"format": "tonmarra-patch", "version": 1, "name": name, "product": "tonmarra-vesk58", "tone": {}}
            e = await pa.error("patch-write", {"doc": doc})
            check(e["code"] == -32602, f"patch-write {name}: {e}")
        e = await pa.error("session-set", {"editor": ["not", "an", "object"]})
        check(e["message"] == "invalid params: missing object param `editor`", f"session {e}")
        res = await pa.ok("samples-search", {"limit": 10 ** 12, "offset": 10 ** 12})
        check(res["rows"] == [] and res["total"] == 5, f"search {res}")


SCENARIOS = {
    "library": scenario_library,
    "files": scenario_files,
    "tokens": scenario_tokens,
    "learn": scenario_learn,
    "hostile": scenario_hostile,
}
asyncio.run(SCENARIOS[SCENARIO]())
