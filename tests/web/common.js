// What the browser tests share: the phone's shapes, chromium, and a finger and eyes on the page
// (taps at screen positions, the page's read-only scenario queries).
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, "../..");
export const pageDir = process.env.TAMBOLA_WEB_DIR || path.join(root, "build/web");
// Under build/ unless asked for the committed ones (TAMBOLA_WEB_SHOTS=docs), so a run leaves a
// clone as it was.
export const shots = process.env.TAMBOLA_WEB_SHOTS === "docs"
  ? path.join(root, "docs/screenshots/web") : path.join(root, "build/screenshots/web");
fs.mkdirSync(shots, { recursive: true });
export const shot = (name) => path.join(shots, name);

export const landscape = { width: 915, height: 412, deviceScaleFactor: 2.6, isMobile: true, hasTouch: true, isLandscape: true };
export const portrait = { width: 412, height: 915, deviceScaleFactor: 2.6, isMobile: true, hasTouch: true, isLandscape: false };

// Debian's chromium headless with a fresh profile; `extra` arguments after ours.
export async function launch(extra = []) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tambola-chromium-"));
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--autoplay-policy=user-gesture-required", ...extra];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true, userDataDir: profile, args,
  });
  return {
    browser,
    async close() {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

export async function query(page, line) {
  const text = await page.evaluate((l) => {
    if (!window.Module || !Module.ccall || !window.tambolaPage || !tambolaPage.started) return "";
    return Module.ccall("tambola_web_query", "string", ["string"], [l]);
  }, line);
  return text ? JSON.parse(text) : null;
}

// Many queries in one turn of the page (a whole board read at once): their answers in order.
export async function queries(page, lines) {
  const texts = await page.evaluate((ls) => {
    if (!window.Module || !Module.ccall || !window.tambolaPage || !tambolaPage.started) return null;
    return ls.map((l) => Module.ccall("tambola_web_query", "string", ["string"], [l]));
  }, lines);
  return texts ? texts.map((t) => (t ? JSON.parse(t) : null)) : lines.map(() => null);
}

// Waits until `ok` holds of the query's answer.
export async function until(page, line, ok, { ms = 30000 } = {}) {
  const start = Date.now();
  for (;;) {
    const got = await query(page, line);
    if (got && ok(got)) return got;
    if (Date.now() - start > ms) throw new Error(`timed out on "${line}": ${JSON.stringify(got)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A finger on the 1920x1080 design's point, through the page's letterbox of it.
export async function tapDesign(page, x, y) {
  const at = await page.evaluate((dx, dy) => {
    const r = document.getElementById("canvas").getBoundingClientRect();
    const k = Math.min(r.width / 1920, r.height / 1080);
    return { x: r.left + (r.width - 1920 * k) / 2 + dx * k, y: r.top + (r.height - 1080 * k) / 2 + dy * k };
  }, x, y);
  await page.touchscreen.tap(at.x, at.y);
}

export async function at(page, clip) {
  const w = await query(page, "where " + clip);
  assert.ok(w && w.visible, clip + " shows");
  return [w.x, w.y];
}

// Taps `clip` when it shows (a welcome offer, the daily bonus), and waits for `page_clip` to go.
export async function closeIfShown(page, clip, pageClip) {
  const w = await query(page, "where " + clip);
  if (!w || !w.visible) return false;
  await tapDesign(page, w.x, w.y);
  await until(page, "dump " + pageClip, hides);
  return true;
}

// The page's clocks (performance.now, Date.now) run `speed` times faster than the wall's from its
// next load on, so a round's minutes pass in seconds; the game's loop takes the time as it comes.
export async function clocks(page, speed) {
  await page.evaluateOnNewDocument((k) => {
    const perf = performance.now.bind(performance);
    const epoch = Date.now() - perf();
    let wall0 = perf(), page0 = wall0, rate = k;
    const now = () => page0 + (perf() - wall0) * rate;
    performance.now = now;
    Date.now = () => Math.floor(epoch + now());
    window.tambolaTestClock = (r) => { page0 = now(); wall0 = perf(); rate = r; };
  }, speed);
}

// Sets the rate of clocks() from now on: 0 holds the page's time (and so what its game shows)
// still, for a screenshot of what a player at the page's pace sees for seconds.
export async function clockRate(page, rate) {
  await page.evaluate((r) => window.tambolaTestClock(r), rate);
}

// `speed`: as clocks(). `prepare(page)` runs before the page is asked for.
export async function open(browser, url, viewport, speed = 1, prepare = null) {
  const page = await browser.newPage();
  if (speed !== 1) await clocks(page, speed);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.emulate({ viewport, userAgent: "Mozilla/5.0 (Linux; Android 14; Phone) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Mobile Safari/537.36" });
  if (prepare) await prepare(page);
  await page.goto(url, { waitUntil: "load" });
  return { page, errors };
}

export const shows = () => (j) => j.visible === true;
export const hides = (j) => j.visible === false;
