// Plots of any port's values against the samples' measurement time: each
// plot has its port, a box per value to show, and the last WINDOW_S seconds.
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import { throttledDraw } from "./frames.js";

const WINDOW_S = 10;
const COLOURS = ["#e6194b", "#3cb44b", "#4363d8", "#f58231", "#911eb4", "#42d4f4", "#f032e6",
                 "#bfef45", "#469990", "#9a6324", "#800000", "#000075"];

export class Plot {
  constructor(client, container, onRemove) {
    this.client = client;
    this.stamps = [];
    this.values = []; // per value index, an array beside stamps
    this.shown = new Set([0]);
    this.received = 0;
    this.root = document.createElement("div");
    this.root.className = "plot";
    this.select = document.createElement("select");
    this.select.className = "plot-topic";
    this.select.onchange = () => this.setTopic(this.select.value);
    const remove = document.createElement("button");
    remove.textContent = "×";
    remove.title = "remove this plot";
    remove.onclick = () => { this.setTopic(""); this.root.remove(); onRemove(this); };
    this.boxes = document.createElement("span");
    this.boxes.className = "plot-values";
    const bar = document.createElement("div");
    bar.className = "plot-bar";
    bar.append(this.select, this.boxes, remove);
    this.chartHost = document.createElement("div");
    this.root.append(bar, this.chartHost);
    container.appendChild(this.root);
    this.refreshTopics();
    // Redrawn after new samples, at most 10 times a second (frames.js).
    this.requestRedraw = throttledDraw(() => this.redraw(), 100);
  }

  refreshTopics() {
    const topics = this.client.topics();
    const current = this.topic || "";
    this.select.replaceChildren(new Option("choose a port…", ""),
                                ...topics.map((t) => new Option(t, t)));
    this.select.value = topics.includes(current) || current === "" ? current : "";
    if (current && !topics.includes(current)) this.select.append(new Option(`${current} (gone)`, current));
    this.select.value = current;
  }

  setTopic(topic) {
    if (this.stop) this.stop();
    this.stop = null;
    this.topic = topic;
    this.stamps = [];
    this.values = [];
    this.received = 0;
    this.shown = new Set([0]);
    this.boxes.replaceChildren();
    this.rebuildChart();
    if (topic) this.stop = this.client.listen(topic, (stamp, data) => this.add(stamp, data));
  }

  add(stamp, data) {
    const values = Array.isArray(data) ? data : [data];
    if (values.length !== this.values.length) {
      this.values = values.map(() => this.stamps.map(() => null));
      this.makeBoxes(values.length);
    }
    this.stamps.push(stamp);
    values.forEach((v, i) => this.values[i].push(v));
    this.received++;
    this.requestRedraw();
    while (this.stamps.length && this.stamps[0] < stamp - WINDOW_S) {
      this.stamps.shift();
      for (const column of this.values) column.shift();
    }
  }

  makeBoxes(n) {
    this.boxes.replaceChildren();
    for (let i = 0; i < n; i++) {
      const label = document.createElement("label");
      const box = document.createElement("input");
      box.type = "checkbox";
      box.checked = this.shown.has(i);
      box.onchange = () => {
        if (box.checked) this.shown.add(i); else this.shown.delete(i);
        this.rebuildChart();
      };
      label.append(box, `[${i}]`);
      label.style.color = COLOURS[i % COLOURS.length];
      this.boxes.appendChild(label);
    }
    this.rebuildChart();
  }

  rebuildChart() {
    if (this.chart) this.chart.destroy();
    this.chart = null;
    const indices = [...this.shown].filter((i) => i < this.values.length).sort((a, b) => a - b);
    this.indices = indices;
    if (!this.topic) return;
    const width = Math.max(300, this.chartHost.clientWidth || 560);
    this.chart = new uPlot({
      width, height: 180,
      // Ranges that stay finite and open for flat or missing values.
      scales: {
        x: { time: true, range: (u, min, max) => (min < max ? [min, max] : [min - 1, min + 1]) },
        y: { range: (u, min, max) => {
          if (!Number.isFinite(min) || !Number.isFinite(max)) return [-1, 1];
          const pad = max > min ? 0.05 * (max - min) : Math.max(1e-6, Math.abs(min) * 0.1);
          return [min - pad, max + pad];
        } },
      },
      legend: { show: false },
      series: [{}, ...indices.map((i) => ({ label: `[${i}]`, stroke: COLOURS[i % COLOURS.length], width: 1.5 }))],
      axes: [{}, { size: 60 }],
    }, [[], ...indices.map(() => [])], this.chartHost);
  }

  redraw() {
    // uPlot needs a span of time to scale its axis.
    if (!this.chart || this.stamps.length < 2) return;
    this.chart.setData([this.stamps.slice(), ...this.indices.map((i) => this.values[i].slice())]);
  }
}
