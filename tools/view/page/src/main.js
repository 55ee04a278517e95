// The operator's page: the graph (polled from the server 5 times a second),
// the arm in 3D, plots of any port, and the actions (stop always in view).
import { act, fetchGraph } from "./api.js";
import { ArmView } from "./arm3d.js";
import { FoxgloveClient } from "./foxglove.js";
import { throttledDraw, watchShown } from "./frames.js";
import { drawGraph } from "./graph.js";
import { Plot } from "./plots.js";

// Above 5 updates a second with the fetch's own time included; once a
// second while the tab is hidden.
const GRAPH_PERIOD_MS = 150;
const HIDDEN_GRAPH_PERIOD_MS = 1000;
const $ = (id) => document.getElementById(id);

const client = new FoxgloveClient(`ws://${location.host}/`);
const plots = [];
const arm = new ArmView($("arm"));
let graph = { hosts: [], references: [] };
let graphUpdates = 0;

// What the tests and the curious read.
window.armctlView = { client, plots, arm, get graph() { return graph; }, get graphUpdates() { return graphUpdates; } };

function say(text, bad) {
  const line = $("message");
  line.textContent = text;
  line.className = bad ? "bad" : "good";
}

async function run(request, what) {
  say(`${what}…`);
  try {
    const result = await act(request);
    say(result.ok ? `${what}: done. ${result.output}` : `${what} failed: ${result.error}`, !result.ok);
    return result;
  } catch (e) {
    say(`${what} failed: ${e.message}`, true);
    return null;
  }
}

// --- the graph and what follows from it ---
function topicFor(hostAddress, instance, port) {
  for (const name of [`${instance}.${port}`, `${hostAddress}/${instance}.${port}`]) if (client.channelOf(name)) return name;
  return null;
}

function componentsOfType(type) {
  const found = [];
  for (const h of graph.hosts) for (const c of h.components) if (c.type === type) found.push({ host: h.address, c });
  return found;
}

let armStop = null, toolStop = null, armTopic = null, toolTopic = null;
function follow() {
  const sim = componentsOfType("halmir")[0];
  const fk = componentsOfType("kelda")[0];
  const wantArm = sim ? topicFor(sim.host, sim.c.name, "th") : null;
  const wantTool = fk ? topicFor(fk.host, fk.c.name, "frame") : null;
  if (wantArm !== armTopic) {
    if (armStop) armStop();
    armTopic = wantArm;
    armStop = wantArm ? client.listen(wantArm, (_, th) => arm.setAngles(th)) : null;
  }
  if (wantTool !== toolTopic) {
    if (toolStop) toolStop();
    toolTopic = wantTool;
    toolStop = wantTool ? client.listen(wantTool, (_, f) => arm.setTool(f)) : null;
  }
  $("arm-source").textContent = `angles: ${armTopic || "none"} · tool: ${toolTopic || "none"}`;
}

// Rows are kept and changed in place, so a button stays under the pointer
// while the state refreshes.
const componentRows = new Map(); // "H:P/inst" -> {row, state, button, request}
function updateComponents() {
  const table = $("components");
  const seen = new Set();
  for (const h of graph.hosts) {
    for (const c of h.components) {
      const key = `${h.address}/${c.name}`;
      seen.add(key);
      let entry = componentRows.get(key);
      if (!entry) {
        const row = document.createElement("tr");
        row.dataset.component = key;
        row.innerHTML = `<td>${c.name}</td><td>${c.type}</td><td></td><td><button></button></td>`;
        entry = { row, state: row.children[2], button: row.querySelector("button") };
        entry.button.onclick = () => run(entry.request, `${entry.request.action} ${c.name}`);
        componentRows.set(key, entry);
        table.appendChild(row);
      }
      const failed = h.status !== "ok";
      const active = c.state === "active";
      entry.state.textContent = failed ? "?" : c.state;
      entry.state.className = `state-${c.state}`;
      entry.button.textContent = active ? "deactivate" : "activate";
      entry.button.disabled = failed;
      entry.request = { action: active ? "deactivate" : "activate", host: h.address, component: c.name };
    }
  }
  for (const [key, entry] of componentRows)
    if (!seen.has(key)) {
      entry.row.remove();
      componentRows.delete(key);
    }
  const select = $("ref-target");
  const targets = componentsOfType("brisko").map(({ host, c }) => `${host}/${c.name}.ref_frm`);
  const now = [...select.options].map((o) => o.value);
  if (targets.join() !== now.join()) select.replaceChildren(...targets.map((t) => new Option(t, t)));
}

// The graph is drawn on an animation frame after each update, and only while
// it can be seen (frames.js).
const graphView = watchShown($("graph"), () => requestGraphDraw());
const requestGraphDraw = throttledDraw(() => {
  if (graphView.shown) drawGraph($("graph"), graph);
}, GRAPH_PERIOD_MS / 2);

async function pollGraph() {
  const started = performance.now();
  try {
    graph = await fetchGraph();
    graphUpdates++;
    if (graphView.shown) requestGraphDraw();
    const failed = graph.hosts.filter((h) => h.status !== "ok").length;
    $("status").textContent = `${graph.hosts.length} hosts${failed ? `, ${failed} failed` : ""}`;
    $("status").className = failed ? "bad" : "good";
    updateComponents();
    follow();
    arm.setReferences(graph.references.map((r) => r.frame));
  } catch (e) {
    $("status").textContent = `no answer from the view server: ${e.message}`;
    $("status").className = "bad";
  }
  const period = document.hidden ? HIDDEN_GRAPH_PERIOD_MS : GRAPH_PERIOD_MS;
  setTimeout(pollGraph, Math.max(20, period - (performance.now() - started)));
}

// --- actions ---
$("stop").onclick = () => run({ action: "stop" }, "stop");
$("ref-form").onsubmit = (event) => {
  event.preventDefault();
  const target = $("ref-target").value;
  if (!target) return say("no frame control to move", true);
  const slash = target.indexOf("/");
  const number = (id) => Number($(id).value) || 0;
  run({ action: "ref", host: target.slice(0, slash), port: target.slice(slash + 1),
        xyz: [number("dx"), number("dy"), number("dz")],
        abc: [number("da"), number("db"), number("dc")] }, `reference for ${target}`);
};

// --- plots ---
function addPlot(topic) {
  const plot = new Plot(client, $("plots"), (p) => plots.splice(plots.indexOf(p), 1));
  plots.push(plot);
  if (topic) {
    plot.refreshTopics();
    plot.select.value = topic;
    plot.setTopic(topic);
  }
  return plot;
}
window.armctlView.addPlot = addPlot;
$("add-plot").onclick = () => addPlot();
client.onChannels = () => {
  for (const p of plots) p.refreshTopics();
  follow();
};

pollGraph();
