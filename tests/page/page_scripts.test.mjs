// The editor page's start scripts (bootstrap and guard) in headless Chromium, against the editor
// socket of a loaded bundle. The socket is reached through a relay of our own (as the web view
// connects: with the Origin "dezizovazodi://ui"), which lets a test take the socket away and bring
// it back, see what the page sent, and send the page what the socket never would.
//
// The pages are served on http://127.0.0.1, so the bootstrap's check of the editor's own scheme is
// pointed at "http:" (one literal, checked); one test runs the script unchanged and finds it does
// nothing there.
import {test, before, after} from "node:test";
import assert from "node:assert/strict";
import {spawn} from "node:child_process";
import {once} from "node:events";
import {createServer} from "node:http";
import {mkdtempSync, readFileSync, rmSync} from "node:fs";
import {tmpdir} from "node:os";
import {join} from "node:path";
import {createInterface} from "node:readline";
import puppeteer from "puppeteer-core";
import {WebSocket, WebSocketServer} from "ws";

const TOKEN = "page-script-test-token-0123456789abcdef";
const HOST_PROGRAM = process.env.VESK_PAGE_SCRIPT_HOST;
const CHROMIUM = process.env.VESK_CHROMIUM || "/usr/bin/chromium";
const PAGE = `<!doctype html><html><head><title>t</title></head><body>
<input id="text"><textarea id="area"></textarea><div id="plain">plain text</div>
<div id="sel" data-selectable><span id="inner">selectable</span></div>
<img id="img" width="40" height="40" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">
<div id="own" draggable="true">own drag</div></body></html>`;

let host, hostLines, socketPort, instance, http, pageOrigin, browser, profile;

// ---- the bundle's socket and the start script -------------------------------------------------

function nextLine() {
  return new Promise((resolve, reject) => {
    hostLines.once("line", (line) => resolve(JSON.parse(line)));
    host.once("exit", (code) => reject(new Error(`page_script_host ended (${code})`)));
  });
}

async function startScript(port, hostName = "Vesk58 test host") {
  host.stdin.write(JSON.stringify({instance, port, host: hostName}) + "\n");
  return (await nextLine()).script;
}

// The script with its scheme check pointed at the test pages' scheme.
function onHttp(script) {
  const check = 'window.location.protocol !== "dezizovazodi:"';
  assert.equal(script.split(check).length, 2, "the bootstrap checks its scheme once");
  return script.replace(check, 'window.location.protocol !== "http:"');
}

function call(ws, message) {
  return new Promise((resolve) => {
    const seen = (data) => {
      const m = JSON.parse(data.toString());
      if (m.id === message.id) {
        ws.off("message", seen);
        resolve(m);
      }
    };
    ws.on("message", seen);
    ws.send(JSON.stringify(message));
  });
}

// ---- the relay -----------------------------------------------------------------------------------

class Relay {
  constructor() {
    this.frames = [];  // what pages sent, parsed, in order
    this.pages = new Set();
    this.opened = 0;
  }
  async listen(port = 0) {
    this.server = new WebSocketServer({host: "127.0.0.1", port});
    await once(this.server, "listening");
    this.port = this.server.address().port;
    this.server.on("connection", (page, request) => {
      this.opened += 1;
      this.pages.add(page);
      const up = new WebSocket(`ws://127.0.0.1:${socketPort}${request.url}`, {origin: "dezizovazodi://ui"});
      const waiting = [];
      up.on("open", () => waiting.splice(0).forEach((m) => up.send(m)));
      up.on("message", (m) => page.readyState === 1 && page.send(m.toString()));
      up.on("close", () => page.close());
      up.on("error", () => page.terminate());
      page.on("message", (m) => {
        const text = m.toString();
        this.frames.push(JSON.parse(text));
        if (this.mute) return;  // the socket never sees (so never answers) what the page sends now
        if (up.readyState === 1) up.send(text);
        else waiting.push(text);
      });
      page.on("close", () => {
        this.pages.delete(page);
        up.close();
      });
    });
  }
  async stop() {
    for (const page of this.pages) page.terminate();
    this.pages.clear();
    await new Promise((resolve) => this.server.close(resolve));
  }
  inject(message) {
    for (const page of this.pages) page.send(JSON.stringify(message));
  }
}

// ---- pages ---------------------------------------------------------------------------------------

async function openPage(script, path = "/page.html") {
  const page = await browser.newPage();
  page.on("pageerror", (e) => page.errors.push(String(e)));
  page.errors = [];
  await page.evaluateOnNewDocument(script);
  await page.goto(pageOrigin + path);
  return page;
}

async function until(what, predicate, ms = 5000) {
  const end = Date.now() + ms;
  while (!(await predicate())) {
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

before(async () => {
  assert.ok(HOST_PROGRAM, "VESK_PAGE_SCRIPT_HOST names the page_script_host program");
  host = spawn(HOST_PROGRAM, [], {env: {...process.env, ZINTRA_PLUGIN_YOLN_TOKEN: TOKEN}, stdio: ["pipe", "pipe", "inherit"]});
  hostLines = createInterface({input: host.stdout});
  socketPort = (await nextLine()).port;
  assert.ok(socketPort > 0, "the bundle started its editor socket");
  const ws = new WebSocket(`ws://127.0.0.1:${socketPort}/zintra?token=${TOKEN}`, {origin: "dezizovazodi://ui"});
  await once(ws, "open");
  instance = (await call(ws, {id: "1", method: "plugin.instances", params: null})).result.instances[0].instance;
  ws.close();
  http = createServer((req, res) => {
    // The editor's own page under /ui/, from the tree's ui folder.
    const ui = /^\/ui\/([a-z]+\.(html|js|css|json))$/.exec(req.url);
    if (ui) {
      const types = {html: "text/html", js: "text/javascript", css: "text/css", json: "application/json"};
      res.writeHead(200, {"Content-Type": types[ui[2]]});
      res.end(readFileSync(new URL("../../ui/" + ui[1], import.meta.url)));
      return;
    }
    res.writeHead(req.url === "/page.html" ? 200 : 404, {"Content-Type": "text/html"});
    res.end(req.url === "/page.html" ? PAGE : "");
  });
  http.listen(0, "127.0.0.1");
  await once(http, "listening");
  pageOrigin = `http://127.0.0.1:${http.address().port}`;
  profile = mkdtempSync(join(tmpdir(), "vesk-chromium-"));
  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
           "--disable-sync", "--no-first-run", `--user-data-dir=${profile}`],
  });
}, {timeout: 30000});

after(async () => {
  await browser?.close();
  http?.close();
  host?.stdin.end();
  if (host && host.exitCode === null) await once(host, "exit");
  if (profile) rmSync(profile, {recursive: true, force: true});
});

// ---- the tests -------------------------------------------------------------------------------

test("on a page outside the editor's scheme the bootstrap does nothing and the guard still runs", {timeout: 30000}, async () => {
  const relay = new Relay();
  await relay.listen();
  const page = await openPage(await startScript(relay.port));
  await new Promise((r) => setTimeout(r, 1300));
  assert.deepEqual(await page.evaluate(() => [typeof window.__zintra, typeof window.__dezizoVazodi,
                                              typeof window.__YOLN_WS_PORT__, window.__zintraGuard]),
                   ["undefined", "undefined", "undefined", true]);
  assert.equal(relay.opened, 0, "no connection, so no page elsewhere ever holds the token");
  await page.close();
  await relay.stop();
});

test("globals, plugin.hello through the socket, error objects and ids", {timeout: 30000}, async () => {
  const relay = new Relay();
  await relay.listen();
  const hostile = "Studio \"X\"\n\\ \u2028\u2029 </script><script>throw 1</script> 'q'";
  const page = await openPage(onHttp(await startScript(relay.port, hostile)));
  await until("the socket", () => page.evaluate(() => window.__zintra.connected()));
  const globals = await page.evaluate(() => ({
    port: window.__YOLN_WS_PORT__, off: window.__OSTVIN_SELFHEAL_OFF__, d: window.__dezizoVazodi,
    z: [window.__zintra.yolnPort, window.__zintra.panelId],
  }));
  assert.equal(globals.port, relay.port);
  assert.equal(globals.off, true);
  assert.deepEqual(globals.d, {instance, format: "vst3", host: hostile, name: "Vesk58", product: "tonmarra-vesk58",
                               kind: "instrument", yolnPort: relay.port});
  assert.deepEqual(globals.z, [relay.port, instance]);

  const hello = await page.evaluate((id) => window.__zintra.send({method: "plugin.hello", params: {instance: id}}),
                                    instance);
  assert.equal(hello.name, "Vesk58");
  assert.equal(hello.params.length, 124);
  const error = await page.evaluate((id) => window.__zintra
      .send({method: "plugin.param-set", params: {instance: id, key: "no-such-key", value: 1}})
      .then(() => "resolved", (e) => ({type: typeof e, isError: e instanceof Error, code: e.code, message: e.message})),
      instance);
  assert.equal(error.type, "object");
  assert.equal(error.isError, false, "rejected with the error object itself, not a text or an Error");
  assert.equal(error.code, -32602);
  assert.match(error.message, /^invalid params: /);

  // An id given stays; a second request with the same id takes over the pending entry, so the first
  // never settles and the second gets the first reply.
  const ids = await page.evaluate(async (id) => {
    const z = window.__zintra;
    let first = "pending";
    z.send({id: "same", method: "plugin.hello", params: {instance: id}}).then(() => (first = "settled"), () => (first = "settled"));
    const second = await z.send({id: "same", method: "plugin.hello", params: {instance: id}});
    await new Promise((r) => setTimeout(r, 400));
    return {first, second: second.name};
  }, instance);
  assert.deepEqual(ids, {first: "pending", second: "Vesk58"});
  assert.ok(relay.frames.some((f) => f.id === "same"));
  assert.ok(relay.frames.filter((f) => f.method === "plugin.hello").some((f) => /^req_[0-9a-z]+$/.test(f.id)));
  assert.deepEqual(page.errors, []);
  await page.close();
  await relay.stop();
});

test("sends while the socket is down wait, and go out after the channel subscriptions", {timeout: 30000}, async () => {
  const relay = new Relay();
  await relay.listen();
  const port = relay.port;
  await relay.stop();  // nothing listens when the page starts
  const page = await openPage(onHttp(await startScript(port)));
  await page.evaluate((id) => {
    window.got = [];
    window.__zintra.chan.subscribe("meters", (d) => window.got.push(d));
    window.hello = window.__zintra.send({method: "plugin.hello", params: {instance: id}}).then((h) => h.name);
    window.__zintra.chan.dispatch("meters", "poke", {});
  }, instance);
  assert.equal(await page.evaluate(() => window.__zintra.connected()), false);
  await new Promise((r) => setTimeout(r, 300));
  await relay.listen(port);
  assert.equal(await page.evaluate(() => window.hello), "Vesk58");
  await until("three frames", () => relay.frames.length >= 4);
  const order = relay.frames.map((f) => f.method + (f.id === "sub_meters" ? ":sub" : ""));
  assert.deepEqual(order.slice(0, 4), ["chan.subscribe:sub", "chan.subscribe:sub", "plugin.hello", "chan.dispatch"],
                   "the active channel is subscribed first, then the queue goes out in order");
  await page.close();
  await relay.stop();
});

test("the client reconnects after the socket restarts and re-subscribes its channels", {timeout: 30000}, async () => {
  const relay = new Relay();
  await relay.listen();
  const port = relay.port;
  const page = await openPage(onHttp(await startScript(port)));
  await page.evaluate(() => {
    window.opens = 0;
    window.closes = 0;
    window.addEventListener("zintra-yoln-open", () => (window.opens += 1));
    window.addEventListener("zintra-yoln-close", () => (window.closes += 1));
  });
  await until("the socket", () => page.evaluate(() => window.__zintra.connected()));
  await page.evaluate(() => window.__zintra.chan.subscribe("scope", () => {}));
  await relay.stop();
  await until("the close", () => page.evaluate(() => window.closes >= 1));
  assert.equal(await page.evaluate(() => window.__zintra.connected()), false);
  relay.frames = [];
  await relay.listen(port);
  await until("the reconnection", () => page.evaluate(() => window.__zintra.connected()), 5000);
  assert.equal(await page.evaluate((id) => window.__zintra.send({method: "plugin.hello", params: {instance: id}})
                                                .then((h) => h.name), instance), "Vesk58");
  assert.equal(relay.frames[0].id, "sub_scope");
  assert.ok(await page.evaluate(() => window.opens) >= 1);
  await page.close();
  await relay.stop();
});

test("unknown replies are dropped, events reach every listener even when one throws", {timeout: 30000}, async () => {
  const relay = new Relay();
  await relay.listen();
  const page = await openPage(onHttp(await startScript(relay.port)));
  await until("the socket", () => page.evaluate(() => window.__zintra.connected()));
  await page.evaluate(() => {
    window.seen = [];
    window.__zintra.subscribe(() => { throw new Error("a listener that throws"); });
    const off = window.__zintra.subscribe((m) => window.seen.push("a:" + m.event));
    window.__zintra.subscribe((m) => { window.seen.push("b:" + m.event); off(); });
    window.chan = [];
    window.__zintra.chan.subscribe("meters", () => { throw new Error("x"); });
    window.__zintra.chan.subscribe("meters", (d) => window.chan.push(d));
  });
  relay.inject({id: "nobody-asked", result: 1});
  relay.inject("not an object");
  relay.inject({event: "plugin.custom", target: instance, payload: 1});
  relay.inject({event: "plugin.custom", target: instance, payload: 2});
  relay.inject({event: "chan.event", payload: {channel: "meters", data: 7}});
  await until("the events", () => page.evaluate(() => window.seen.length >= 3 && window.chan.length >= 1));
  assert.deepEqual(await page.evaluate(() => window.seen), ["a:plugin.custom", "b:plugin.custom", "b:plugin.custom"]);
  assert.deepEqual(await page.evaluate(() => window.chan), [7]);
  assert.deepEqual(page.errors, [], "nothing escaped the client");
  await page.close();
  await relay.stop();
});

test("the guard: one style element, and selection, drags and the context menu only where editable", {timeout: 30000}, async () => {
  const relay = new Relay();
  await relay.listen();
  const script = onHttp(await startScript(relay.port));
  const page = await openPage(script);
  const guard = script.slice(script.indexOf("\n(function() {\n  const DEV = ") + 1);
  await page.evaluate(guard);  // a second run adds nothing
  assert.equal(await page.evaluate(() => document.querySelectorAll("style[data-zintra-guard]").length), 1);
  await page.evaluate(() => {
    window.menus = [];
    document.addEventListener("contextmenu", (e) => window.menus.push(e.target.id + ":" + e.defaultPrevented));
  });
  await page.click("#text", {button: "right"});
  await page.click("#plain", {button: "right"});
  assert.deepEqual(await page.evaluate(() => window.menus), ["text:false", "plain:true"]);
  const prevented = await page.evaluate(() => {
    const fire = (id, type) => {
      const e = new Event(type, {bubbles: true, cancelable: true, composed: true});
      document.getElementById(id).dispatchEvent(e);
      return e.defaultPrevented;
    };
    return {
      selectPlain: fire("plain", "selectstart"), selectInner: fire("inner", "selectstart"), selectArea: fire("area", "selectstart"),
      dragImg: fire("img", "dragstart"), dragOwn: fire("own", "dragstart"), dragText: fire("text", "dragstart"),
    };
  });
  assert.deepEqual(prevented, {selectPlain: true, selectInner: false, selectArea: false, dragImg: true, dragOwn: false,
                               dragText: false});
  await page.close();
  await relay.stop();
});

test("the editor's page: sliders reach their ends, a held key and a drag across a socket drop are one gesture each", {timeout: 60000}, async () => {
  const relay = new Relay();
  await relay.listen();
  const port = relay.port;
  const page = await openPage(onHttp(await startScript(port)), "/ui/vst.html");
  await until("the sliders", () => page.evaluate(() => document.querySelectorAll("input[type=range]").length > 100), 10000);
  // Every slider reaches its maximum and its minimum (a continuous one in steps of a thousandth).
  const short = await page.evaluate(() => [...document.querySelectorAll("input[type=range]")].filter((input) => {
    const max = Number(input.max), min = Number(input.min);
    input.value = input.max;
    const top = Number(input.value);
    input.value = input.min;
    return top !== max || Number(input.value) !== min;
  }).map((input) => input.dataset.key));
  assert.deepEqual(short, [], "sliders that stop short of an end");

  const gestureFrames = (key) => relay.frames.filter((f) => f.params && f.params.key === key &&
                                                     /^plugin\.param-(begin|set|end)$/.test(f.method)).map((f) => f.method.slice(13));
  // A key held down, repeating: one begin, the values, one end (the slider stands at its minimum).
  await page.focus("input[data-key=a_level]");
  relay.frames = [];
  for (let i = 0; i < 6; ++i) await page.keyboard.down("ArrowRight");
  await page.keyboard.up("ArrowRight");
  await until("the held key's end", () => gestureFrames("a_level").includes("end"));
  const held = gestureFrames("a_level");
  assert.equal(held[0], "begin");
  assert.equal(held.filter((m) => m === "begin").length, 1, held.join(" "));
  assert.equal(held.filter((m) => m === "end").length, 1, held.join(" "));
  assert.ok(held.filter((m) => m === "set").length >= 2, held.join(" "));

  // A drag that goes on while the socket is down begins again on the next connection.
  await page.evaluate(() => {
    window.closes = 0;
    window.addEventListener("zintra-yoln-close", () => (window.closes += 1));
    const input = document.querySelector("input[data-key=a_level]");
    input.dispatchEvent(new Event("pointerdown"));
    input.value = 0.3;
    input.dispatchEvent(new Event("input"));
  });
  await until("the drag's first value", () => gestureFrames("a_level").includes("set"));
  await relay.stop();
  await until("the close", () => page.evaluate(() => window.closes >= 1));
  relay.frames = [];
  await page.evaluate(() => {
    const input = document.querySelector("input[data-key=a_level]");
    for (const v of [0.35, 0.4]) {
      input.value = v;
      input.dispatchEvent(new Event("input"));
    }
  });
  await relay.listen(port);
  await until("the reconnection", () => page.evaluate(() => window.__zintra.connected()), 5000);
  await until("the queued values", () => gestureFrames("a_level").filter((m) => m === "set").length >= 2);
  await page.evaluate(() => document.querySelector("input[data-key=a_level]").dispatchEvent(new Event("pointerup")));
  await until("the drag's end", () => gestureFrames("a_level").includes("end"));
  assert.deepEqual(gestureFrames("a_level"), ["begin", "set", "set", "end"]);
  assert.deepEqual(page.errors, []);
  await page.close();
  await relay.stop();
});

test("the editor's page: a key tapped during a drag leaves the drag one gesture, undone in one step", {timeout: 60000}, async () => {
  const relay = new Relay();
  await relay.listen();
  const page = await openPage(onHttp(await startScript(relay.port)), "/ui/vst.html");
  await until("the sliders", () => page.evaluate(() => document.querySelectorAll("input[type=range]").length > 100), 10000);
  const value = () => page.evaluate((id) => window.__zintra.send({method: "plugin.hello", params: {instance: id}})
                                                 .then((h) => h.state.params.a_f_res), instance);
  const start = await value();
  const box = await (await page.$("input[data-key=a_f_res]")).boundingBox();
  const y = box.y + box.height / 2;
  relay.frames = [];
  await page.mouse.move(box.x + 10, y);
  await page.mouse.down();
  await page.mouse.move(box.x + 50, y);
  await page.keyboard.down("Shift");  // a modifier pressed and let go while the pointer holds the slider
  await page.keyboard.up("Shift");
  await page.mouse.move(box.x + 120, y);
  await page.mouse.up();
  const moves = () => relay.frames.filter((f) => f.params && f.params.key === "a_f_res" &&
                                          /^plugin\.param-(begin|set|end)$/.test(f.method)).map((f) => f.method.slice(13));
  await until("the drag's end", () => moves().at(-1) === "end");
  await new Promise((r) => setTimeout(r, 300));
  const frames = moves();
  assert.equal(frames.filter((m) => m === "begin").length, 1, frames.join(" "));
  assert.equal(frames.filter((m) => m === "end").length, 1, frames.join(" "));
  assert.notEqual(await value(), start);
  await page.evaluate((id) => window.__zintra.send({method: "plugin.undo", params: {instance: id}}), instance);
  assert.equal(await value(), start, "one undo takes back the whole drag");
  assert.deepEqual(page.errors, []);
  await page.close();
  await relay.stop();
});

// A drag whose request is still unanswered when the socket drops leaves that request pending for
// good (the client keeps it); the page built for the next connection must not keep the old
// connection's controls alive through it.
test("the editor's page: requests lost with a connection do not keep earlier pages' controls", {timeout: 90000}, async () => {
  const relay = new Relay();
  await relay.listen();
  const page = await openPage(onHttp(await startScript(relay.port)), "/ui/vst.html");
  await until("the sliders", () => page.evaluate(() => document.querySelectorAll("input[type=range]").length > 100), 10000);
  await page.evaluate(() => {
    window.opens = 0;
    window.addEventListener("zintra-yoln-open", () => (window.opens += 1));
  });
  const cdp = await page.createCDPSession();
  await cdp.send("Performance.enable");
  const nodes = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    const m = (await cdp.send("Performance.getMetrics")).metrics;
    return m.find((x) => x.name === "Nodes").value;
  };
  const start = await nodes();
  const cycles = 12;
  for (let i = 0; i < cycles; ++i) {
    const opens = await page.evaluate(() => window.opens);
    relay.mute = true;
    await page.evaluate(() => {
      const input = document.querySelector("input[data-key=a_level]");
      input.dispatchEvent(new Event("pointerdown"));
      input.value = 0.25 + Math.random() / 2;
      input.dispatchEvent(new Event("input"));
      input.dispatchEvent(new Event("pointerup"));
    });
    for (const p of relay.pages) p.terminate();
    relay.mute = false;
    await until("the reconnection", () => page.evaluate((n) => window.opens > n, opens), 5000);
    await until("the sliders", () => page.evaluate(() => document.querySelectorAll("input[type=range]").length > 100), 10000);
  }
  await new Promise((r) => setTimeout(r, 300));  // the last page's value texts
  const end = await nodes();
  const perPage = await page.evaluate(() => document.getElementById("groups").querySelectorAll("*").length);
  assert.ok(end - start < 2 * perPage,
            `nodes ${start} -> ${end} after ${cycles} drops with a request in flight (one page holds ${perPage})`);
  await page.close();
  await relay.stop();
});

test("the editor's page: a touch drag the browser cancels ends its gesture, and the slider follows the document again", {timeout: 60000}, async () => {
  const relay = new Relay();
  await relay.listen();
  const page = await openPage(onHttp(await startScript(relay.port)), "/ui/vst.html");
  await until("the sliders", () => page.evaluate(() => document.querySelectorAll("input[type=range]").length > 100), 10000);
  const key = "a_f_res";
  const moves = () => relay.frames.filter((f) => f.params && f.params.key === key &&
                                          /^plugin\.param-(begin|set|end)$/.test(f.method)).map((f) => f.method.slice(13));
  const box = await (await page.$(`input[data-key=${key}]`)).boundingBox();
  const y = box.y + box.height / 2;
  const cdp = await page.createCDPSession();
  relay.frames = [];
  await cdp.send("Input.dispatchTouchEvent", {type: "touchStart", touchPoints: [{x: box.x + 10, y}]});
  for (const dx of [30, 60, 90]) await cdp.send("Input.dispatchTouchEvent", {type: "touchMove", touchPoints: [{x: box.x + dx, y}]});
  await until("the drag's values", () => moves().includes("set"));
  await cdp.send("Input.dispatchTouchEvent", {type: "touchCancel", touchPoints: []});
  await until("the cancelled drag's end", () => moves().at(-1) === "end", 2000);
  assert.equal(moves().filter((m) => m === "begin").length, 1, moves().join(" "));
  // The gesture is closed in the document too: another page opens one of its own on the key.
  const other = await page.evaluate((id, k) => window.__zintra.send({method: "plugin.param-begin", params: {instance: id, key: k}})
                                               .then((r) => r.opened), instance, key);
  assert.equal(other, true, "the cancelled drag left its gesture open");
  await page.evaluate((id, k) => window.__zintra.send({method: "plugin.param-end", params: {instance: id, key: k}}), instance, key);
  // The drag is one undoable step, and the slider shows the value the undo restores.
  const restored = await page.evaluate((id) => window.__zintra.send({method: "plugin.undo", params: {instance: id}})
                                                 .then((r) => r.state.params.a_f_res), instance);
  await until("the slider to follow the undo", () => page.$eval(`input[data-key=${key}]`, (i, v) => Number(i.value) === v, restored), 2000);
  assert.deepEqual(page.errors, []);
  await page.close();
  await relay.stop();
});
