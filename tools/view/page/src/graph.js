// The system drawn in SVG: hosts as columns of boxes holding their
// components, in-ports on a component's left, out-ports on its right, and
// an edge per connection from out-port to in-port labelled with its rate,
// the age of its last sample and its losses, coloured by its health. A
// failed host is drawn red and dashed with the reason.
const NS = "http://www.w3.org/2000/svg";
const HOST_W = 250, HOST_GAP = 120, PAD = 12, HEAD = 26, COMP_HEAD = 22, ROW = 16, COMP_GAP = 10;

function el(name, attrs, text) {
  const e = document.createElementNS(NS, name);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

function edgeLabel(c) {
  const age = c.lastAgeS === null ? "no sample" : `${Math.round(c.lastAgeS * 1000)} ms`;
  const lost = c.failed + c.dropped;
  return `${c.rateHz.toFixed(0)} Hz · ${age}${lost ? ` · lost ${lost}` : ""}`;
}

export function drawGraph(svg, graph) {
  while (svg.firstChild) svg.removeChild(svg.firstChild);
  const anchors = new Map(); // "H:P/inst.port" -> {x, y, side}
  const edges = [];
  let height = 0;
  graph.hosts.forEach((host, i) => {
    const x = PAD + i * (HOST_W + HOST_GAP);
    const failed = host.status !== "ok";
    const g = el("g", {
      class: `host ${failed ? "failed" : "ok"}`,
      "data-host": host.address,
      "data-status": host.status,
    });
    svg.appendChild(g);
    let y = PAD + HEAD;
    const inner = el("g", {});
    for (const comp of host.components) {
      const ins = comp.ports.filter((p) => p.direction === "in");
      const outs = comp.ports.filter((p) => p.direction === "out");
      const rows = Math.max(ins.length, outs.length, 1);
      const h = COMP_HEAD + rows * ROW + 6;
      const cg = el("g", {
        class: `component state-${comp.state}`,
        "data-component": comp.name,
        "data-state": comp.state,
      });
      cg.appendChild(el("rect", { x: x + 10, y, width: HOST_W - 20, height: h, rx: 4 }));
      cg.appendChild(
        el("text", { x: x + 18, y: y + 15, class: "comp-title" },
           `${comp.name} (${comp.type}) ${comp.state} ${comp.measuredHz.toFixed(0)} Hz`));
      ins.forEach((p, k) => {
        const py = y + COMP_HEAD + k * ROW + 10;
        cg.appendChild(el("circle", { cx: x + 10, cy: py, r: 3, class: "port" }));
        cg.appendChild(el("text", { x: x + 16, y: py + 4, class: "port-name" }, p.name));
        anchors.set(`${host.address}/${comp.name}.${p.name}`, { x: x + 10, y: py });
      });
      outs.forEach((p, k) => {
        const py = y + COMP_HEAD + k * ROW + 10;
        const ax = x + HOST_W - 10;
        cg.appendChild(el("circle", { cx: ax, cy: py, r: 3, class: "port" }));
        cg.appendChild(el("text", { x: ax - 6, y: py + 4, class: "port-name", "text-anchor": "end" }, p.name));
        // A peer that is no port (the view's own subscriptions) is no edge.
        for (const c of p.connections.filter((c) => c.toPort.includes(".")))
          edges.push({ from: { x: ax, y: py }, to: `${c.toHost}/${c.toPort}`,
                       id: `${host.address}/${comp.name}.${p.name}->${c.toHost}/${c.toPort}`, c });
      });
      inner.appendChild(cg);
      y += h + COMP_GAP;
    }
    const boxH = Math.max(y - PAD, HEAD + 30);
    g.appendChild(el("rect", { x, y: PAD, width: HOST_W, height: boxH, rx: 8, class: "host-box" }));
    g.appendChild(el("text", { x: x + 10, y: PAD + 17, class: "host-title" },
                     `${host.address}${host.name ? " · " + host.name : ""}`));
    if (failed)
      g.appendChild(el("text", { x: x + 10, y: PAD + boxH + 16, class: "host-error" },
                       `FAILED: ${host.error}`.slice(0, 60)));
    g.appendChild(inner);
    height = Math.max(height, PAD + boxH + 30);
  });
  const layer = el("g", { class: "edges" });
  for (const e of edges) {
    const to = anchors.get(e.to);
    const g = el("g", { class: `edge health-${e.c.health}`, "data-edge": e.id, "data-health": e.c.health });
    if (!to) {
      // A peer on a host the view does not show (or that lost the port).
      g.appendChild(el("text", { x: e.from.x + 8, y: e.from.y - 4, class: "edge-label" }, `→ ${e.to} · ${edgeLabel(e.c)}`));
      layer.appendChild(g);
      continue;
    }
    const dx = Math.max(60, Math.abs(to.x - e.from.x) / 2);
    const d = `M ${e.from.x} ${e.from.y} C ${e.from.x + dx} ${e.from.y}, ${to.x - dx} ${to.y}, ${to.x} ${to.y}`;
    const title = el("title", {}, `${e.id}\n${e.c.policy}\ndelivered ${e.c.delivered}, failed ${e.c.failed}, dropped ${e.c.dropped}${e.c.lastError ? "\n" + e.c.lastError : ""}`);
    g.appendChild(title);
    g.appendChild(el("path", { d }));
    g.appendChild(el("text", { x: (e.from.x + to.x) / 2, y: (e.from.y + to.y) / 2 - 4, class: "edge-label", "text-anchor": "middle" }, edgeLabel(e.c)));
    layer.appendChild(g);
  }
  svg.appendChild(layer);
  const width = PAD * 2 + graph.hosts.length * (HOST_W + HOST_GAP);
  svg.setAttribute("viewBox", `0 0 ${width} ${height}`);
  svg.setAttribute("height", height);
}
