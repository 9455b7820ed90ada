// The editor page: the product's name, the connection state and every published parameter,
// grouped as the published list groups them, with the value texts the host shows. Moving a
// control is one gesture through the editor socket: begin, the values, end.
(function () {
  "use strict";
  const link = window.__zintra;
  const info = window.__dezizoVazodi;
  const connection = document.getElementById("connection");
  const rows = new Map();  // key -> {param, input, output}
  const gestures = new Set();
  let params = [];
  let textsWanted = false;
  // A request whose connection drops never settles: what it runs when it does must not hold the
  // controls of a page built for an earlier connection, so it is made out here, not beside them.
  function ignore() {}
  let shownRevision = -1;  // the revision of the state the controls show

  if (info) {
    document.getElementById("name").textContent = info.name;
    document.title = info.name;
    document.getElementById("host").textContent = info.host ? "in " + info.host : "";
  }
  function showConnection(on, text) {
    connection.textContent = text;
    connection.className = "state " + (on ? "on" : "off");
  }
  if (!link) {
    showConnection(false, "no editor link");
    return;
  }
  function call(method, params) {
    return link.send({method: "plugin." + method, params: Object.assign({instance: link.panelId}, params || {})});
  }

  // A thousandth of the range, as a clean decimal: the slider steps from its minimum in decimal,
  // and a step of 0.009999000000000001 never reaches a maximum of 10.
  function stepOf(p) {
    if (p.kind === "continuous") return Number(((p.max - p.min) / 1000).toPrecision(12)) || "any";
    return 1;
  }
  function build(hello) {
    params = hello.params;
    shownRevision = typeof hello.revision === "number" ? hello.revision : -1;
    const main = document.getElementById("groups");
    main.textContent = "";
    rows.clear();
    const sections = new Map();
    for (const p of params) {
      const group = p.group || "General";
      let section = sections.get(group);
      if (!section) {
        section = document.createElement("section");
        const title = document.createElement("h2");
        title.textContent = group;
        section.appendChild(title);
        sections.set(group, section);
        main.appendChild(section);
      }
      const row = document.createElement("div");
      row.className = "row";
      const label = document.createElement("label");
      label.textContent = p.name;
      label.title = p.name + (p.unit ? " (" + p.unit + ")" : "");
      const input = document.createElement("input");
      input.type = "range";
      input.min = p.min;
      input.max = p.max;
      input.step = stepOf(p);
      input.dataset.key = p.key;
      const output = document.createElement("output");
      row.append(label, input, output);
      section.appendChild(row);
      rows.set(p.key, {param: p, input: input, output: output});
      wire(p.key, input);
    }
    showValues(hello.state.params);
    refreshTexts();
  }
  function showValues(values) {
    for (const [key, row] of rows) {
      if (gestures.has(key) || values[key] === undefined) continue;
      row.input.value = values[key];
    }
  }
  function refreshTexts() {
    if (textsWanted) return;
    textsWanted = true;
    setTimeout(function () {
      textsWanted = false;
      call("param-texts").then(function (reply) {
        reply.texts.forEach(function (text, i) {
          const row = params[i] && rows.get(params[i].key);
          if (row) row.output.textContent = text;
        });
      }).catch(function () {});
    }, 30);
  }
  function begin(key) {
    if (gestures.has(key)) return;
    gestures.add(key);
    call("param-begin", {key: key}).catch(function () {});
  }
  function end(key) {
    if (!gestures.delete(key)) return;
    call("param-end", {key: key}).catch(function () {});
  }
  function wire(key, input) {
    // A key held down steps the slider once per repeat, each with a change: the gesture lasts until
    // the key comes up. A key let go while the pointer holds the slider (a modifier, say) leaves the
    // drag's gesture open: the pointer's release ends it.
    let keyDown = false;
    let pointerDown = false;
    input.addEventListener("pointerdown", function () {
      pointerDown = true;
      begin(key);
    });
    input.addEventListener("input", function () {
      begin(key);
      call("param-set", {key: key, value: Number(input.value)}).then(refreshTexts).catch(ignore);
    });
    input.addEventListener("keydown", function () { keyDown = true; });
    input.addEventListener("keyup", function () {
      keyDown = false;
      if (!pointerDown) end(key);
    });
    input.addEventListener("change", function () {
      if (keyDown) return;
      pointerDown = false;
      end(key);
    });
    // A drag the browser takes back (a touch turned into a pan, a cancelled touch) gets no pointerup
    // and no change, and the slider may never have had the focus to lose: its gesture ends there too.
    const released = function () {
      pointerDown = false;
      end(key);
    };
    input.addEventListener("pointerup", released);
    input.addEventListener("pointercancel", released);
    input.addEventListener("blur", function () {
      keyDown = false;
      pointerDown = false;
      end(key);
    });
  }

  function hello() {
    call("hello").then(build).catch(function (error) {
      showConnection(false, "no instance: " + (error && error.message ? error.message : "unknown"));
    });
  }
  link.subscribe(function (message) {
    if (message.event === "plugin.state" && message.target === link.panelId && message.payload &&
        message.payload.state) {
      // Changes may arrive out of revision order (two pages, or a page and the host): an older
      // state never replaces a newer one.
      const revision = message.payload.revision;
      if (typeof revision === "number") {
        if (revision <= shownRevision) return;
        shownRevision = revision;
      }
      showValues(message.payload.state.params);
      refreshTexts();
    }
  });
  window.addEventListener("zintra-yoln-open", function () {
    showConnection(true, "connected");
    hello();
  });
  window.addEventListener("zintra-yoln-close", function () {
    showConnection(false, "reconnecting");
    // The socket ended this connection's gestures with it: a control still moving begins anew on
    // the next connection, so its values are never sent outside a gesture.
    gestures.clear();
  });
  if (link.connected()) {
    showConnection(true, "connected");
    hello();
  }
})();
