// Keeps the operator's page open in headless Chromium, plotting the given
// ports, for a benchmark: node page_open.js PAGE_URL [--hide-3d]
// [--plots-only] TOPIC... (--hide-3d hides the 3D view, --plots-only
// everything but the plots). Prints "plotting" once every plot has received
// samples; closes the browser and exits on SIGTERM or SIGINT.
"use strict";
const puppeteer = require("puppeteer-core");

const [pageUrl, ...rest] = process.argv.slice(2);
const flags = new Set(rest.filter((a) => a.startsWith("--")));
const topics = rest.filter((a) => !a.startsWith("--"));
// What each flag hides.
const hidden = [...(flags.has("--hide-3d") || flags.has("--plots-only") ? ["#arm"] : []),
                ...(flags.has("--plots-only") ? ["#graph", "#right", "header"] : [])];

(async () => {
  const browser = await puppeteer.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    // No GPU here: WebGL drawn by SwiftShader on the CPU, no GPU compositing,
    // and none of the browser's background work.
    args: ["--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
           "--disable-gpu-compositing", "--disable-background-networking",
           "--disable-component-update", "--disable-default-apps", "--disable-extensions",
           "--disable-sync", "--mute-audio", "--no-first-run"],
    defaultViewport: { width: 1500, height: 1000 },
  });
  const close = async () => {
    await browser.close();
    process.exit(0);
  };
  process.on("SIGTERM", close);
  process.on("SIGINT", close);
  const page = await browser.newPage();
  await page.goto(pageUrl, { waitUntil: "load" });
  await page.evaluate((selectors) => {
    for (const s of selectors) document.querySelector(s).style.display = "none";
  }, hidden);
  await page.waitForFunction((t) => t.every((x) => window.armctlView.client.channelOf(x)), { timeout: 20000 }, topics);
  await page.evaluate((t) => t.forEach((x) => window.armctlView.addPlot(x)), topics);
  await page.waitForFunction(() => window.armctlView.plots.every((p) => p.received > 10), { timeout: 20000 });
  console.log("plotting");
})().catch((e) => {
  console.error("page_open: " + (e.stack || e));
  process.exit(1);
});
