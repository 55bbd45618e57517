// The web page's figures in Debian's chromium as a phone (915x412, pixel ratio 2.6, touch):
//  - page load to the first presented frame on loopback, cold (a fresh profile) and warm (the
//    service worker's cache, a reload);
//  - what a phone downloads, each part compressed as a web server sends it (gzip, brotli);
//  - a round with four tickets as played: each step's time, the steps asked for on a still screen,
//    the page's memory (the WebAssembly heap and the JavaScript heap).
// Usage: node bench/web/page_bench.js [PAGE_DIR] [--runs N] [--round-only] [--load-only] [--slow MS]
//   (after scripts/build-web.sh); --round-only skips the loads, --load-only the round, --slow lists
//   the round's steps over MS with when they came (ms from the round's start) and what the page
//   noted in them.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const require = createRequire(path.join(root, "tests/web/package.json"));
const puppeteer = require("puppeteer-core");
const { serve } = await import(path.join(root, "tests/web/serve.js"));

const argv = process.argv.slice(2);
const runsAt = argv.indexOf("--runs");
const runs = runsAt >= 0 ? Number(argv[runsAt + 1]) : 5;
const slowAt = argv.indexOf("--slow");
const slow = slowAt >= 0 ? Number(argv[slowAt + 1]) : 0;
const roundOnly = argv.includes("--round-only");
const loadOnly = argv.includes("--load-only");
const dir = path.resolve(argv.find((a, i) => !a.startsWith("--") && !["--runs", "--slow"].includes(argv[i - 1])) || path.join(root, "build/web"));
const phone = { width: 915, height: 412, deviceScaleFactor: 2.6, isMobile: true, hasTouch: true, isLandscape: true };
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };
const mb = (n) => (n / 1048576).toFixed(2) + " MB";

// What each part weighs as sent.
if (!roundOnly) console.log("download, compressed as sent (goal: under 15 MB in all)");
let raw = 0, gz = 0, br = 0;
for (const f of roundOnly ? [] : fs.readdirSync(dir).sort()) {
  const body = fs.readFileSync(path.join(dir, f));
  const g = zlib.gzipSync(body, { level: 6 }).length;
  const b = zlib.brotliCompressSync(body, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  raw += body.length; gz += g; br += b;
  console.log(`  ${f.padEnd(22)} ${mb(body.length).padStart(10)} raw ${mb(g).padStart(10)} gzip ${mb(b).padStart(10)} brotli`);
}
if (!roundOnly) console.log(`  ${"all".padEnd(22)} ${mb(raw).padStart(10)} raw ${mb(gz).padStart(10)} gzip ${mb(br).padStart(10)} brotli`);

const server = await serve(dir);
const flags = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync"];
if (process.getuid && process.getuid() === 0) flags.push("--no-sandbox");

// The browser's processes by type (renderer: the page's own; gpu-process: its drawing), each
// type's proportional, private (its own pages, chromium's "memory footprint" but for swap) and
// resident sets in KiB, from /proc (Linux).
function processMemory(browserPid) {
  const out = {};
  const children = (pid) => { try { return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean); } catch { return []; } };
  const walk = (pid) => {
    let cmd = "";
    try { cmd = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8"); } catch { return; }
    const type = (cmd.match(/--type=([a-z-]+)/) || [, "browser"])[1];
    if (type !== "zygote") {
      let pss = 0, rss = 0, own = 0;
      try {
        const r = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
        pss = Number((r.match(/^Pss:\s+(\d+)/m) || [, 0])[1]);
        rss = Number((r.match(/^Rss:\s+(\d+)/m) || [, 0])[1]);
        for (const f of ["Private_Clean", "Private_Dirty"]) own += Number((r.match(new RegExp(`^${f}:\\s+(\\d+)`, "m")) || [, 0])[1]);
      } catch {}
      // Each renderer apart: the page's is the largest; the others are spare or extensions'.
      const key = type === "renderer" ? `renderer ${pid}` : type;
      const m = out[key] ||= { pss: 0, rss: 0, own: 0, n: 0 };
      m.pss += pss; m.rss += rss; m.own += own; m.n += 1;
    }
    for (const c of children(pid)) walk(c);
  };
  walk(browserPid);
  return out;
}

async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tambola-bench-"));
  const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true, userDataDir: profile, args: flags });
  return { browser, done: async () => { await browser.close(); fs.rmSync(profile, { recursive: true, force: true }); } };
}
async function firstFrame(page) {
  await page.waitForFunction(() => window.tambolaPage && tambolaPage.firstFrameAt > 0, { timeout: 60000, polling: 20 });
  return page.evaluate(() => tambolaPage.firstFrameAt);
}
const query = (page, line) => page.evaluate((l) => JSON.parse(Module.ccall("tambola_web_query", "string", ["string"], [l]) || "null"), line);

// What the home screen read that the page's second package holds (web/first-assets.txt keeps the
// home's pictures in the first): each was drawn from its SVG when the home came before it.
const laterJs = path.join(dir, "tambola-later.js");
const later = new Set(fs.existsSync(laterJs) ? [...fs.readFileSync(laterJs, "utf8").matchAll(/"filename":\s*"([^"]+)"/g)].map((m) => m[1]) : []);
let laterReads = [];
async function homeReads(page) {
  await page.evaluate(() => {
    const open = FS.open;
    window.benchOpened = new Set();
    FS.open = function (p) { if (typeof p === "string") benchOpened.add(p); return open.apply(this, arguments); };
  });
  await page.waitForFunction(() => Module.ccall && JSON.parse(Module.ccall("tambola_web_query", "string", ["string"], ["screen"]) || "{}").screen === 2, { timeout: 60000, polling: 100 });
  await new Promise((r) => setTimeout(r, 1500));
  const opened = await page.evaluate(() => [...benchOpened]);
  laterReads = opened.filter((f) => later.has(f) && !f.includes("/sounds/"));
}

const cold = [], warm = [];
for (let i = 0; i < (roundOnly ? 0 : runs); ++i) {
  const { browser, done } = await launch();
  const page = await browser.newPage();
  await page.emulate({ viewport: phone, userAgent: "Mozilla/5.0 (Linux; Android 14) Mobile" });
  await page.goto(server.url);
  cold.push(await firstFrame(page));
  if (i === 0 && later.size) await homeReads(page);
  // Warm: the service worker has the files.
  await page.waitForFunction(() => navigator.serviceWorker && navigator.serviceWorker.controller !== null ||
    (navigator.serviceWorker.ready.then(() => true)), { timeout: 30000 });
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.reload();
  await firstFrame(page);
  await page.reload();
  warm.push(await firstFrame(page));
  await done();
}
const each = (xs) => xs.map((x) => x.toFixed(0)).join(" ");
if (!roundOnly) {
  console.log(`the home screen read ${laterReads.length} pictures of the second package${laterReads.length ? ": " + laterReads.join(" ") : ""}`);
  console.log(`first presented frame, cold: median ${median(cold).toFixed(0)} ms of ${runs} (goal: under 1500 ms; each: ${each(cold)})`);
  console.log(`first presented frame, warm (service worker): median ${median(warm).toFixed(0)} ms (goal: under 500 ms; each: ${each(warm)})`);
}

// A round with four tickets, as played.
if (!loadOnly) {
  const { browser, done } = await launch();
  const page = await browser.newPage();
  await page.emulate({ viewport: phone, userAgent: "Mozilla/5.0 (Linux; Android 14) Mobile" });
  await page.goto(server.url + "?nosw");
  await firstFrame(page);
  const tap = async (clip) => {
    const w = await query(page, "where " + clip);
    if (!w || !w.visible) return false;
    const at = await page.evaluate((dx, dy) => {
      const r = document.getElementById("canvas").getBoundingClientRect();
      const k = Math.min(r.width / 1920, r.height / 1080);
      return { x: r.left + (r.width - 1920 * k) / 2 + dx * k, y: r.top + (r.height - 1080 * k) / 2 + dy * k };
    }, w.x, w.y);
    await page.touchscreen.tap(at.x, at.y);
    return true;
  };
  const wait = async (line, ok, ms = 60000) => {
    const t = Date.now();
    for (;;) { const j = await query(page, line); if (j && ok(j)) return; if (Date.now() - t > ms) throw new Error("timed out: " + line + " " + JSON.stringify(j)); await new Promise((r) => setTimeout(r, 100)); }
  };
  await wait("screen", (j) => j.screen === 2);
  if (await tap("close_select_page")) await wait("dump close_select_page", (j) => !j.visible);
  // Still: the home screen with nothing moving, for five seconds.
  await new Promise((r) => setTimeout(r, 1500));
  await page.evaluate(() => { Module.tambolaSteps = []; });
  await new Promise((r) => setTimeout(r, 5000));
  const still = await page.evaluate(() => Module.tambolaSteps.length);
  await tap("thambola_icon_1");
  await wait("screen", (j) => j.screen === 3);
  if (await tap("close_daily")) await wait("dump daily_bonus_page", (j) => !j.visible);
  await tap("select_card_page.card_4");
  await wait("dump select_card_page", (j) => !j.visible, 120000);
  await page.evaluate(() => { Module.tambolaSteps = []; Module.tambolaStepLog = []; Module.tambolaNotes = []; });
  const roundFrom = await page.evaluate(() => performance.now());
  await new Promise((r) => setTimeout(r, 30000));
  const steps = await page.evaluate(() => Module.tambolaSteps);
  if (slow > 0) {
    const log = await page.evaluate(() => Module.tambolaStepLog);
    for (const [at, ms, notes] of log.filter((l) => l[1] > slow))
      console.log(`  slow step at ${(at - roundFrom).toFixed(0).padStart(6)} ms: ${ms.toFixed(2)} ms ${notes.join(", ")}`);
  }
  const client = await page.createCDPSession();
  await client.send("Performance.enable");
  const metrics = Object.fromEntries((await client.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  const wasm = await page.evaluate(() => Module.HEAP8.length);
  const tab = processMemory(browser.process().pid);
  console.log(`round with four tickets, 30 s as played: ${steps.length} steps, median ${median(steps).toFixed(2)} ms, p99 ${pct(steps, 0.99).toFixed(2)} ms, worst ${Math.max(...steps).toFixed(2)} ms, ${steps.filter((s) => s > 8).length} over 8 ms (goal: under 8 ms)`);
  console.log(`still home screen: ${(still / 5).toFixed(1)} steps a second (the page asks for no frames while nothing changes)`);
  console.log(`memory: WebAssembly heap ${mb(wasm)}, JavaScript heap ${mb(metrics.JSHeapUsedSize)} (goal: the tab under 200 MB)`);
  for (const [type, m] of Object.entries(tab))
    console.log(`  ${type} process${m.n > 1 ? "es" : ""}: ${mb(m.own * 1024)} private, ${mb(m.pss * 1024)} proportional (PSS), ${mb(m.rss * 1024)} resident`);
  await done();
}
server.close();
