// The page's second package of assets (the sounds, the rooms' art) held back by the network: the
// home and a room's lobby are drawn meanwhile (their pictures from the SVG art of the first
// package), sounds asked for are skipped, and once the package is in the round plays on.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { serve } from "./serve.js";
import { pageDir, shot, landscape, launch, query, until, tapDesign, at, hides, open } from "./common.js";

let server, chromium;

before(async () => {
  server = await serve(pageDir);
  chromium = await launch();
});

after(async () => {
  if (chromium) await chromium.close();
  if (server) server.close();
});

test("the second package arriving late: the lobby drawn meanwhile, its sounds skipped, then the round", async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  const skipped = [];
  const { page, errors } = await open(chromium.browser, server.url + "?nosw", landscape, 16, async (p) => {
    await p.setRequestInterception(true);
    p.on("request", (req) => {
      if (req.url().endsWith("/tambola-later.data")) held.then(() => req.continue());
      else req.continue();
    });
    p.on("console", (m) => { const t = m.text().match(/sound: no clip '(.*)'/); if (t) skipped.push(t[1]); });
  });
  await until(page, "screen", (j) => j.screen === 2, { ms: 60000 });
  const offer = await query(page, "where close_select_page");
  if (offer && offer.visible) await tapDesign(page, offer.x, offer.y);
  await tapDesign(page, ...(await at(page, "thambola_icon_1")));
  await until(page, "screen", (j) => j.screen === 3);
  const bonus = await query(page, "dump daily_bonus_page");
  if (bonus && bonus.visible) {
    await tapDesign(page, ...(await at(page, "close_daily")));
    await until(page, "dump daily_bonus_page", hides);
  }
  await new Promise((r) => setTimeout(r, 1500));  // the lobby's pictures made from their SVG
  await page.screenshot({ path: shot("late-assets-lobby.png") });
  assert.equal(await page.evaluate(() => tambolaPage.laterAt || 0), 0, "the package is still held");
  assert.ok(skipped.length > 0, "the lobby asked for sounds that were not there yet");

  release();
  await page.waitForFunction(() => tambolaPage.laterAt > 0, { timeout: 30000 });
  assert.ok(await page.evaluate(() => FS.analyzePath("/assets/sounds/b1.ogg").exists));
  const card2 = await query(page, "where select_card_page.card_2");
  await tapDesign(page, card2.x, card2.y);
  await until(page, "dump select_card_page", hides, { ms: 120000 });
  await page.screenshot({ path: shot("late-assets-round.png") });
  assert.deepEqual(errors, []);
  await page.close();
});
