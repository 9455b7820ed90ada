#include "host/window/editor_scripts.h"

#include "base/json_writer.h"

namespace vesk::host {
namespace {

// The socket client. @VALUES@ is replaced by the constants; everything else is fixed.
constexpr std::string_view kBootstrap = R"JS((function() {
  if (window.location.protocol !== "dezizovazodi:") return;
@VALUES@
  const YOLN_URL = "ws://127.0.0.1:" + YOLN_PORT + "/zintra?token=" + encodeURIComponent(YOLN_TOKEN);
  window.__YOLN_WS_PORT__ = YOLN_PORT;
  window.__OSTVIN_SELFHEAL_OFF__ = true;
  window.__dezizoVazodi = {
    instance: PANEL_ID, format: FORMAT, host: HOST, name: NAME, product: PRODUCT, kind: KIND, yolnPort: YOLN_PORT
  };
  let socket = null;
  const pending = new Map();
  const subs = [];
  let queue = [];
  const channels = new Map();
  const active = new Map();
  function isOpen() { return socket !== null && socket.readyState === 1; }
  function sendText(text) { if (isOpen()) socket.send(text); else queue.push(text); }
  function subscribeText(channel) {
    return JSON.stringify({id: "sub_" + channel, method: "chan.subscribe", params: {channel: channel}});
  }
  function send(command) {
    return new Promise(function(resolve, reject) {
      if (!command.id) command.id = "req_" + Math.random().toString(36).slice(2);
      pending.set(command.id, {resolve: resolve, reject: reject});
      sendText(JSON.stringify(command));
    });
  }
  function subscribe(fn) {
    subs.push(fn);
    return function() { const i = subs.indexOf(fn); if (i >= 0) subs.splice(i, 1); };
  }
  function chanSubscribe(channel, fn) {
    if (!channels.has(channel)) channels.set(channel, []);
    channels.get(channel).push(fn);
    if (!active.get(channel)) { active.set(channel, true); sendText(subscribeText(channel)); }
  }
  function chanDispatch(channel, type, payload) {
    send({method: "chan.dispatch", params: {channel: channel, type: type, payload: payload}}).catch(function() {});
  }
  function onMessage(event) {
    let msg;
    try { msg = JSON.parse(event.data); } catch (e) { return; }
    if (msg === null || typeof msg !== "object") return;
    if (msg.id !== undefined && pending.has(msg.id)) {
      const entry = pending.get(msg.id);
      pending.delete(msg.id);
      if (msg.error !== undefined && msg.error !== null) entry.reject(msg.error); else entry.resolve(msg.result);
      return;
    }
    if (msg.event === "chan.event") {
      const payload = msg.payload || {};
      (channels.get(payload.channel) || []).slice().forEach(function(fn) { try { fn(payload.data); } catch (e) {} });
      return;
    }
    if (msg.event !== undefined && msg.event !== null) {
      subs.slice().forEach(function(fn) { try { fn(msg); } catch (e) {} });
    }
  }
  function connect() {
    let ws;
    try { ws = new WebSocket(YOLN_URL); } catch (e) { setTimeout(connect, 1000); return; }
    socket = ws;
    ws.onopen = function() {
      active.forEach(function(on, channel) { if (on) ws.send(subscribeText(channel)); });
      const waiting = queue;
      queue = [];
      waiting.forEach(function(text) { ws.send(text); });
      window.dispatchEvent(new Event("zintra-yoln-open"));
    };
    ws.onmessage = onMessage;
    ws.onclose = function() {
      if (socket === ws) socket = null;
      window.dispatchEvent(new Event("zintra-yoln-close"));
      setTimeout(connect, 1000);
    };
  }
  window.__zintra = {
    send: send, subscribe: subscribe, chan: {subscribe: chanSubscribe, dispatch: chanDispatch},
    yolnPort: YOLN_PORT, panelId: PANEL_ID, connected: isOpen
  };
  connect();
})();)JS";

// The guard after its DEV constant.
constexpr std::string_view kGuardBody = R"JS(
  if (window.__zintraGuard) return;
  window.__zintraGuard = true;
  const css = "html{-webkit-user-select:none;user-select:none;-webkit-touch-callout:none;" +
    "-webkit-tap-highlight-color:transparent;cursor:default}" +
    "img,svg,canvas,a{-webkit-user-drag:none}" +
    "input,textarea,[contenteditable]:not([contenteditable=\"false\"]),[data-selectable],[data-selectable] *" +
    "{-webkit-user-select:text;user-select:text}";
  function put() {
    const parent = document.head || document.documentElement;
    if (!parent) return false;
    const style = document.createElement("style");
    style.setAttribute("data-zintra-guard", "");
    style.textContent = css;
    parent.appendChild(style);
    return true;
  }
  if (!put()) document.addEventListener("DOMContentLoaded", put, {once: true});
  function path(e) { return typeof e.composedPath === "function" ? e.composedPath() : [e.target]; }
  function element(n) { return n !== null && typeof n === "object" && n.nodeType === 1; }
  function editable(e) {
    return path(e).some(function(n) {
      return element(n) && (n.tagName === "INPUT" || n.tagName === "TEXTAREA" || n.isContentEditable ||
                            n.hasAttribute("data-selectable"));
    });
  }
  function ownDrag(e) {
    return path(e).some(function(n) { return element(n) && n.getAttribute("draggable") === "true"; });
  }
  window.addEventListener("selectstart", function(e) { if (!editable(e)) e.preventDefault(); }, true);
  window.addEventListener("dragstart", function(e) { if (!editable(e) && !ownDrag(e)) e.preventDefault(); }, true);
  window.addEventListener("contextmenu", function(e) { if (!DEV && !editable(e)) e.preventDefault(); }, true);
})();)JS";

}  // namespace

std::string js_string_literal(std::string_view text) {
  std::string out;
  append_json_string(out, text, JsonChars::AsciiEscaped);
  return out;
}

std::string bootstrap_script(const BootstrapValues& v) {
  std::string values;
  auto constant = [&](std::string_view name, std::string_view literal) {
    values += "  const ";
    values += name;
    values += " = ";
    values += literal;
    values += ";\n";
  };
  constant("PANEL_ID", js_string_literal(v.instance));
  constant("YOLN_PORT", std::to_string(v.port));
  constant("YOLN_TOKEN", js_string_literal(v.token));
  constant("FORMAT", js_string_literal(v.format));
  constant("HOST", js_string_literal(v.host));
  constant("NAME", js_string_literal(v.name));
  constant("PRODUCT", js_string_literal(v.product));
  constant("KIND", js_string_literal(v.kind));
  values.pop_back();  // the template's own line break follows
  std::string out(kBootstrap);
  out.replace(out.find("@VALUES@"), 8, values);
  return out;
}

std::string guard_script(bool dev) {
  return std::string("(function() {\n  const DEV = ") + (dev ? "true" : "false") + ";" + std::string(kGuardBody);
}

std::string editor_init_script(const BootstrapValues& values) {
  return bootstrap_script(values) + "\n" + guard_script(false);
}

std::string resize_script(std::uint32_t width, std::uint32_t height) {
  const std::string frame = "{\"fit\":false,\"granted\":true,\"h\":" + std::to_string(height) +
                            ",\"w\":" + std::to_string(width) + "}";
  return "(function() {\n  const frame = " + frame +
         ";\n  if (window.__dezizoVazodi) window.__dezizoVazodi.frame = frame;\n"
         "  window.dispatchEvent(new CustomEvent(\"zintra-plugin-resize\", {detail: frame}));\n})();";
}

}  // namespace vesk::host
