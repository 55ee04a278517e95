// Drives the operator's page of a running `compctl view` in headless
// Chromium (Debian's /usr/bin/chromium through puppeteer-core):
//   node page_test.js PAGE_URL SIM CTRL DLS SIM_PID [SCREENSHOT]
// SIM, CTRL, DLS: "H:P" of the loop's hosts (tools/demo/loop.wiring), SIM_PID
// the simulator host's process, killed at the end. Checks, in order: the page
// loads with nothing from outside the server, the graph shows the three
// hosts and the loop's connections and is updated at least 5 times a second,
// a plot receives samples whose stamps increase, the 3D view draws the arm,
// activate and a relative reference work, the stop button deactivates frame
// control and the solver, and the killed host shows as failed within a
// second. Exits 0 when every check held, else prints the failed check and
// exits 1.
"use strict";
const puppeteer = require("puppeteer-core");

const [pageUrl, sim, ctrl, dls, simPid, screenshot] = process.argv.slice(2);

function fail(why) {
  console.error("view page test: " + why);
  process.exit(1);
}
setTimeout(() => fail("did not finish within 100 s"), 100000).unref();
function check(condition, why) {
  if (!condition) fail(why);
}

const LOOP_EDGES = [
  [`${sim}/halmir0.th`, `${dls}/solver0.th`],
  [`${sim}/halmir0.th`, `${sim}/kelda0.th`],
  [`${sim}/kelda0.frame`, `${ctrl}/brisko0.cur_frm`],
  [`${sim}/kelda0.jacob`, `${dls}/solver0.jacob`],
  [`${ctrl}/brisko0.vel`, `${dls}/solver0.vel`],
  [`${dls}/solver0.joint_vel`, `${sim}/halmir0.vel`],
];

async function waitFor(page, what, fn, arg, timeout = 15000) {
  try {
    await page.waitForFunction(fn, { timeout, polling: 50 }, arg);
  } catch (e) {
    const said = await page.$eval("#message", (m) => m.textContent).catch(() => "");
    fail(`${what} (${e.message.split("\n")[0]}); the page says: ${said}`);
  }
}

// The state of a component as the page's graph shows it.
function stateOf(page, host, name) {
  return page.$eval(`g[data-host="${host}"] g[data-component="${name}"]`, (e) => e.dataset.state);
}

async function clickComponentButton(page, host, name) {
  await page.click(`tr[data-component="${host}/${name}"] button`);
}

(async () => {
  const browser = await puppeteer.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
           "--window-size=1500,1000"],
    defaultViewport: { width: 1500, height: 1000 },
  });
  try {
    const page = await browser.newPage();
    const outside = [];
    await page.setRequestInterception(true);
    page.on("request", (r) => {
      if (r.url().startsWith(pageUrl) || r.url().startsWith("data:")) return r.continue();
      outside.push(r.url());
      r.abort();
    });
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    page.on("console", (m) => m.type() === "error" && errors.push(m.text()));

    await page.goto(pageUrl, { waitUntil: "load" });

    // The graph: three hosts answering, the loop's connections, updates.
    await waitFor(page, "the graph does not show the three hosts answering", (hosts) =>
      hosts.every((h) => document.querySelector(`g[data-host="${h}"][data-status="ok"]`)), [sim, ctrl, dls]);
    // Frame control and the solver are inactive yet: only the simulator's
    // and the kinematics' connections deliver.
    await waitFor(page, "the graph does not show the loop's connections", (edges) =>
      edges.every(([from, to], i) => {
        const e = document.querySelector(`g[data-edge="${from}->${to}"]`);
        return e && (i >= 4 || (e.dataset.health === "ok" && / Hz · \d+ ms/.test(e.textContent)));
      }), LOOP_EDGES);
    const before = await page.evaluate(() => window.armctlView.graphUpdates);
    await new Promise((r) => setTimeout(r, 2000));
    const updates = (await page.evaluate(() => window.armctlView.graphUpdates)) - before;
    check(updates >= 10, `the graph was updated ${updates} times in 2 s, fewer than 5 a second`);

    // A plot of the simulator's angles: samples with increasing stamps.
    await waitFor(page, "no channel halmir0.th", () => window.armctlView.client.channelOf("halmir0.th"));
    await page.evaluate(() => window.armctlView.addPlot("halmir0.th"));
    await page.evaluate(() => window.armctlView.addPlot("kelda0.frame"));
    await waitFor(page, "the plot received fewer than 30 samples", () => window.armctlView.plots[0].received >= 30);
    const stamps = await page.evaluate(() => window.armctlView.plots[0].stamps.slice(-30));
    for (let i = 1; i < stamps.length; i++)
      check(stamps[i] > stamps[i - 1], `plot stamps do not increase: ${stamps[i - 1]} then ${stamps[i]}`);
    check(Math.abs(stamps[stamps.length - 1] - Date.now() / 1000) < 5, `plot stamps are not the measurement time: ${stamps.at(-1)}`);
    const drawn = await page.$$eval(".plot canvas", (c) => c.length);
    check(drawn >= 2, `${drawn} plot canvases`);

    // The 3D view draws: pixels of the arm's links on its background.
    await waitFor(page, "the 3D view drew no frame", () => window.armctlView.arm.frames > 5);
    const pixels = await page.evaluate(() => {
      const source = window.armctlView.arm.canvas;
      const c = document.createElement("canvas");
      c.width = source.width;
      c.height = source.height;
      const g = c.getContext("2d");
      g.drawImage(source, 0, 0);
      const data = g.getImageData(0, 0, c.width, c.height).data;
      let link = 0, background = 0;
      for (let i = 0; i < data.length; i += 4) {
        const [r, gr, b] = [data[i], data[i + 1], data[i + 2]];
        if (r === 0xf4 && gr === 0xf6 && b === 0xf8) background++;
        else if (b > r + 40 && b > gr + 10) link++;
      }
      return { link, background, total: data.length / 4 };
    });
    check(pixels.background > pixels.total / 4, `the 3D view is not its background: ${JSON.stringify(pixels)}`);
    check(pixels.link > 500, `the 3D view shows no arm: ${JSON.stringify(pixels)}`);

    // The 3D view draws nothing while it is hidden, and draws again once shown.
    await page.evaluate(() => (document.getElementById("arm").style.display = "none"));
    await new Promise((r) => setTimeout(r, 300));
    const framesHidden = await page.evaluate(() => window.armctlView.arm.frames);
    await page.evaluate(() => window.armctlView.arm.setAngles([0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7]));
    await new Promise((r) => setTimeout(r, 700));
    const framesLater = await page.evaluate(() => window.armctlView.arm.frames);
    check(framesLater === framesHidden, `the hidden 3D view drew ${framesLater - framesHidden} frames`);
    await page.evaluate(() => (document.getElementById("arm").style.display = ""));
    await waitFor(page, "the 3D view did not draw once shown again", (n) => window.armctlView.arm.frames > n, framesLater);

    // Activate frame control and the solver from the page, then move the tool.
    for (const [host, name] of [[dls, "solver0"], [ctrl, "brisko0"]]) {
      await clickComponentButton(page, host, name);
      await waitFor(page, `${name} did not become active`, ([h, n]) => {
        const e = document.querySelector(`g[data-host="${h}"] g[data-component="${n}"]`);
        return e && e.dataset.state === "active";
      }, [host, name]);
    }
    await waitFor(page, "with the loop active, not every connection delivers", (edges) =>
      edges.every(([from, to]) => document.querySelector(`g[data-edge="${from}->${to}"]`)?.dataset.health === "ok"),
      LOOP_EDGES);
    await page.$eval("#dx", (e) => (e.value = "40"));
    await page.click('#ref-form button[type="submit"]');
    await waitFor(page, "the reference was not written", () => /done/.test(document.getElementById("message").textContent) &&
      window.armctlView.graph.references.length === 1);
    await new Promise((r) => setTimeout(r, 1500));
    if (screenshot) await page.screenshot({ path: screenshot });

    // Stop: frame control and the solver become inactive.
    await page.click("#stop");
    await waitFor(page, "stop did not deactivate frame control and the solver", ([c, d]) => {
      const state = (h, n) => document.querySelector(`g[data-host="${h}"] g[data-component="${n}"]`)?.dataset.state;
      return state(c, "brisko0") === "inactive" && state(d, "solver0") === "inactive";
    }, [ctrl, dls]);
    check(/stop: done/.test(await page.$eval("#message", (e) => e.textContent)), "stop did not say done");

    // A killed host shows as failed within a second.
    process.kill(Number(simPid), "SIGKILL");
    const killedAt = Date.now();
    await waitFor(page, "the killed host is not shown failed within a second",
                  (h) => document.querySelector(`g[data-host="${h}"][data-status="failed"]`), sim, 1000);
    console.log(`killed host shown failed after ${Date.now() - killedAt} ms`);

    check(outside.length === 0, `the page asked for outside resources: ${outside.join(", ")}`);
    check(errors.length === 0, `the page reported errors: ${errors.join("; ")}`);
    console.log(`graph updates in 2 s: ${updates}; plot samples: ${stamps.length}; arm pixels: ${pixels.link}`);
  } finally {
    await browser.close();
  }
})().catch((e) => fail(e.stack || String(e)));
