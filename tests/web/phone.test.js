// The web page in Debian's chromium as a phone would hold it: touch, 915x412 and 412x915 at a
// pixel ratio of 2.6. Taps go to positions on the screen, as a finger's; what the game shows is
// read back through the page's read-only scenario queries. Screenshots: build/screenshots/web/
// (docs/screenshots/web/ with TAMBOLA_WEB_SHOTS=docs).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { serve } from "./serve.js";
import { pageDir, shot, landscape, portrait, launch, query, until, tapDesign, at, shows, hides, open as openPage } from "./common.js";

let server, chromium;

before(async () => {
  server = await serve(pageDir);
  chromium = await launch();
});

after(async () => {
  if (chromium) await chromium.close();
  if (server) server.close();
});

const open = (viewport, speed = 1) => openPage(chromium.browser, server.url, viewport, speed);

test("a phone held sideways: home, a Classic round with 2 tickets to its results, a reload keeps the chips", async () => {
  const { page, errors } = await open(landscape, 16);
  await until(page, "screen", (j) => j.screen === 2, { ms: 60000 });
  // A new device's welcome offer, if it shows, is closed by its own button.
  const offer = await query(page, "where close_select_page");
  if (offer && offer.visible) {
    await tapDesign(page, offer.x, offer.y);
    await until(page, "dump close_select_page", hides);
  }
  await page.screenshot({ path: shot("home-landscape.png") });

  await tapDesign(page, ...(await at(page, "thambola_icon_1")));  // the Classic room
  await until(page, "screen", (j) => j.screen === 3);
  const bonus = await query(page, "dump daily_bonus_page");
  if (bonus && bonus.visible) {
    await page.screenshot({ path: shot("daily-bonus.png") });
    const close = await query(page, "where close_daily");
    if (close && close.visible) await tapDesign(page, close.x, close.y);
    await until(page, "dump daily_bonus_page", hides);
  }
  await page.screenshot({ path: shot("tickets-landscape.png") });
  const card2 = await query(page, "where select_card_page.card_2");
  const before = (await query(page, "store thambola coins")).value;
  await tapDesign(page, card2.x, card2.y);
  await until(page, "dump select_black_bg", shows());
  await until(page, "dump select_card_page", hides, { ms: 120000 });
  await page.screenshot({ path: shot("round-landscape.png") });
  await until(page, "dump game_summary", shows(), { ms: 600000 });
  await page.screenshot({ path: shot("results-landscape.png") });
  const chips = (await query(page, "store thambola coins")).value;
  assert.notEqual(chips, before, "the tickets were paid for, the prizes paid out");

  // The chips survive a reload: the game wrote them out when they changed; the wait is for that
  // write-out to have reached the browser's storage, which is asynchronous.
  await page.evaluate(() => new Promise((r) => { Module.tambolaOnPersisted = r; Module.tambolaPersist(); }));
  await page.reload({ waitUntil: "load" });
  await until(page, "screen", (j) => j.screen === 2, { ms: 60000 });
  assert.equal((await query(page, "store thambola coins")).value, chips);

  // The round's score went to the page's own leaderboard, kept across the reload: its list, opened
  // by the game screen's icon, has the player's row.
  await tapDesign(page, ...(await at(page, "thambola_icon_1")));
  await until(page, "screen", (j) => j.screen === 3);
  // The daily bonus closed without a claim before the reload waits and is offered again, as on
  // every entry to the game screen until it is claimed (the desktop's restart does the same).
  if (bonus && bonus.visible) {
    await until(page, "dump daily_bonus_page", shows());
    await tapDesign(page, ...(await at(page, "close_daily")));
    await until(page, "dump daily_bonus_page", hides);
  }
  await until(page, "dump leader_board", (j) => j.enabled === true);
  await tapDesign(page, ...(await at(page, "leader_board")));
  await until(page, "dump leader_board_page", shows());
  const name = await until(page, "dump leader_slab.leader_displays.name_txt", shows());
  assert.equal(name.text, (await query(page, "store thambola leader_board_name")).value);
  assert.equal((await query(page, "dump leader_slab.leader_displays.rank_txt")).text, "1");
  assert.equal((await query(page, "dump leader_slab.leader_displays.score_txt")).text, String(chips));
  await page.screenshot({ path: shot("leaderboard-landscape.png") });
  assert.deepEqual(errors, []);
  await page.close();
});

test("the back gesture in a round asks before leaving it", async () => {
  const { page, errors } = await open(landscape, 16);
  await until(page, "screen", (j) => j.screen === 2, { ms: 60000 });
  const offer = await query(page, "where close_select_page");
  if (offer && offer.visible) await tapDesign(page, offer.x, offer.y);
  await tapDesign(page, ...(await at(page, "thambola_icon_1")));
  await until(page, "screen", (j) => j.screen === 3);
  const bonus = await query(page, "dump daily_bonus_page");
  if (bonus && bonus.visible) {
    const close = await query(page, "where close_daily");
    if (close && close.visible) await tapDesign(page, close.x, close.y);
    await until(page, "dump daily_bonus_page", hides);
  }
  const card2 = await query(page, "where select_card_page.card_2");
  await tapDesign(page, card2.x, card2.y);
  await until(page, "dump select_card_page", hides, { ms: 120000 });
  await page.goBack();  // what a phone's back gesture does to a page
  const asked = await until(page, "dump currentgame_exit", shows());
  assert.equal(asked.visible, true);
  await page.screenshot({ path: shot("leave-round.png") });
  assert.equal((await query(page, "screen")).screen, 3, "still in the round");
  assert.deepEqual(errors, []);
  await page.close();
});

test("a phone held upright plays letterboxed and says to turn it", async () => {
  const { page, errors } = await open(portrait);
  await until(page, "screen", (j) => j.screen === 2, { ms: 60000 });
  await page.screenshot({ path: shot("home-portrait.png") });
  const turn = await page.$eval("#turn", (e) => getComputedStyle(e).display);
  assert.notEqual(turn, "none");
  // Never cropped: the whole 16:9 design fits the width.
  const canvas = await page.$eval("#canvas", (c) => ({ w: c.width, h: c.height, cw: c.clientWidth }));
  assert.equal(canvas.w, Math.round(canvas.cw * 2.6), "drawn at the device's pixels: sharp text");
  assert.deepEqual(errors, []);
  await page.close();
});

test("a browser that refuses storage (a private window, a full disk): the game says so and plays on", async () => {
  const page = await chromium.browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.evaluateOnNewDocument(() => {
    const refuse = () => { throw new DOMException("refused", "SecurityError"); };
    Object.defineProperty(window, "indexedDB", { get: () => ({ open: refuse, deleteDatabase: refuse }) });
  });
  await page.emulate({ viewport: landscape });
  await page.goto(server.url + "?nosw", { waitUntil: "load" });
  await until(page, "screen", (j) => j.screen === 2, { ms: 60000 });
  const notice = await until(page, "dump store_notice.message", shows());
  assert.match(notice.text, /can't be saved/);
  await page.screenshot({ path: shot("storage-refused.png") });
  assert.deepEqual(errors, []);
  await page.close();
});

test("a link with ?room=CODE opens the private-room page and joins that room", async () => {
  // No room has this code in the page's own server: the join is asked and refused in words.
  const { page, errors } = await openPage(chromium.browser, server.url + "?room=abc-def", landscape);
  await until(page, "screen", (j) => j.screen === 2, { ms: 60000 });
  const offer = await query(page, "where close_select_page");
  if (offer && offer.visible) await tapDesign(page, offer.x, offer.y);
  const said = await until(page, "dump join_error", (j) => j.visible && j.text !== "", { ms: 60000 });
  assert.equal(said.text, "No room with that code");
  assert.equal((await query(page, "dump code_field")).text, "ABC DEF");
  assert.equal((await query(page, "screen")).screen, 2);
  assert.equal(new URL(page.url()).searchParams.has("room"), false, "a reload joins no room again");
  await page.screenshot({ path: shot("private-link.png") });
  assert.deepEqual(errors, []);
  await page.close();
});

test("INVITE hands the invite to the share sheet and adds no word of a copy; without one the clipboard's answer is said", async () => {
  const page = await chromium.browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.evaluateOnNewDocument(() => {
    window.sharedTexts = [];
    window.copiedTexts = [];
    Object.defineProperty(navigator, "share", { configurable: true,
      value: (d) => { window.sharedTexts.push(d.text); return Promise.resolve(); } });
    Object.defineProperty(navigator, "clipboard", { configurable: true,
      value: { writeText: (t) => { window.copiedTexts.push(t); return Promise.resolve(); } } });
  });
  await page.emulate({ viewport: landscape });
  await page.goto(server.url, { waitUntil: "load" });
  await until(page, "screen", (j) => j.screen === 2, { ms: 60000 });
  const offer = await query(page, "where close_select_page");
  if (offer && offer.visible) await tapDesign(page, offer.x, offer.y);
  await tapDesign(page, ...(await at(page, "private_btn")));
  await until(page, "dump private_page", shows());
  await tapDesign(page, ...(await at(page, "private_page.create_room")));
  await until(page, "screen", (j) => j.screen === 3);
  const bonus = await query(page, "where close_daily");
  if (bonus && bonus.visible) await tapDesign(page, bonus.x, bonus.y);
  const code = (await until(page, "dump private_wait.code_txt", (j) => j.visible && j.text.length === 7)).text;
  const toast = () => page.$eval("#toast", (e) => (getComputedStyle(e).display === "none" ? "" : e.textContent));

  await tapDesign(page, ...(await at(page, "private_wait.invite")));
  await page.waitForFunction(() => window.sharedTexts.length === 1);
  assert.match(await page.evaluate(() => window.sharedTexts[0]), new RegExp(code.replace(" ", "")));
  assert.equal((await query(page, "dump private_wait.invite_note")).visible, false, "the sheet speaks for itself");
  assert.equal(await toast(), "");

  await page.evaluate(() => { delete navigator.share; Object.defineProperty(navigator, "share", { value: undefined }); });
  await tapDesign(page, ...(await at(page, "private_wait.invite")));
  await page.waitForFunction(() => window.copiedTexts.length === 1);
  await page.waitForFunction(() => document.getElementById("toast").textContent === "Copied");
  assert.equal((await query(page, "dump private_wait.invite_note")).visible, false, "said once, by the page");
  await page.screenshot({ path: shot("invite-copied.png") });
  assert.deepEqual(errors, []);
  await page.close();
});
