// Keeps the operator's page open in headless Chromium, plotting the given
// ports, for a benchmark: node page_open.js PAGE_URL TOPIC...
// Prints "plotting" once every plot has received samples; closes the browser
// and exits on SIGTERM or SIGINT.
"use strict";
const puppeteer = require("puppeteer-core");

const [pageUrl, ...topics] = process.argv.slice(2);

(async () => {
  const browser = await puppeteer.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader"],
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
  await page.waitForFunction((t) => t.every((x) => window.armctlView.client.channelOf(x)), { timeout: 20000 }, topics);
  await page.evaluate((t) => t.forEach((x) => window.armctlView.addPlot(x)), topics);
  await page.waitForFunction(() => window.armctlView.plots.every((p) => p.received > 10), { timeout: 20000 });
  console.log("plotting");
})().catch((e) => {
  console.error("page_open: " + (e.stack || e));
  process.exit(1);
});
