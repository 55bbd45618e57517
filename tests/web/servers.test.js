// The page with real servers, as deployed: nginx in front (scripts/serve-web.sh, TLS with a
// self-signed certificate), the room server's WebSocket at /ws and the leaderboard at /index on
// the page's own origin. Two phones (separate browser profiles, so two players) meet in one room,
// then in a private room of their own where one claims a prize and the other hears of it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { root, pageDir, shot, landscape, launch, query, queries, until, tapDesign, at, closeIfShown, shows, hides, clocks, clockRate } from "./common.js";

const port = Number(process.env.TAMBOLA_WEB_TLS_PORT || 24443);
const url = `https://127.0.0.1:${port}/`;
// The room server's timeline this many times faster, and the pages' clocks with it, so each page
// keeps the time its game expects between calls and can daub and claim before a round is over.
const pace = 4;
let serving, dir, chromium;

function answers() {
  return new Promise((resolve) => {
    https.get(url, { rejectUnauthorized: false }, (r) => { r.resume(); resolve(r.statusCode === 200); })
      .on("error", () => resolve(false));
  });
}

before(async () => {
  // A wait for players (10 s at the pace) long enough for two pages of a loaded machine to reach
  // the same room. A game gives up on a server silent for 15 s of its clock, under 4 s of the
  // wall's at the pace: a heartbeat every second keeps a seated page's connection between calls.
  const env = { ...process.env, TAMBOLA_ROOM_TIME_SCALE: String(1 / pace), TAMBOLA_ROOM_WAIT: "40",
    TAMBOLA_ROOM_HEARTBEAT: "1" };
  serving = spawn("bash", [path.join(root, "scripts/serve-web.sh"), pageDir, String(port)],
    { env, detached: true, stdio: ["ignore", "pipe", "inherit"] });
  const said = await new Promise((resolve, reject) => {
    let out = "";
    serving.stdout.on("data", (d) => {
      out += d;
      const m = /logs in (\S+)\/logs/.exec(out);
      if (m) resolve(m[1]);
    });
    serving.on("exit", (code) => reject(new Error("serve-web.sh ended: " + code)));
  });
  dir = said;
  for (let i = 0; i < 100 && !(await answers()); ++i) await new Promise((r) => setTimeout(r, 100));
  chromium = await launch(["--ignore-certificate-errors"]);
});

after(async () => {
  if (chromium) await chromium.close();
  if (serving && serving.exitCode === null) process.kill(-serving.pid, "SIGTERM");
});

// One phone: a profile of its own, so its own player.
async function phone() {
  const context = await chromium.browser.createBrowserContext();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await clocks(page, pace);
  await page.emulate({ viewport: landscape, userAgent: "Mozilla/5.0 (Linux; Android 14; Phone) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Mobile Safari/537.36" });
  await page.goto(url, { waitUntil: "load" });
  await until(page, "screen", (j) => j.screen === 2, { ms: 60000 });
  return { page, errors };
}

// From the home screen to a seat in a Classic round with 2 tickets.
async function takeSeat(page) {
  await closeIfShown(page, "close_select_page", "close_select_page");
  await tapDesign(page, ...(await at(page, "thambola_icon_1")));
  await until(page, "screen", (j) => j.screen === 3);
  await closeIfShown(page, "close_daily", "daily_bonus_page");
  await tapDesign(page, ...(await at(page, "select_card_page.card_2")));
}

// From the home screen to a new private room's waiting page: its code, as the page shows it.
async function createRoom(page) {
  await closeIfShown(page, "close_select_page", "close_select_page");
  await tapDesign(page, ...(await at(page, "private_btn")));
  await until(page, "dump private_page", shows());
  await tapDesign(page, ...(await at(page, "private_page.create_room")));
  await until(page, "screen", (j) => j.screen === 3);
  await closeIfShown(page, "close_daily", "daily_bonus_page");
  const code = await until(page, "dump private_wait.code_txt", (j) => j.visible && /^\S{3} \S{3}$/.test(j.text));
  return code.text.replace(" ", "");
}

// From the home screen into the private room of that code, typed on the page's keys.
async function joinRoom(page, code) {
  await closeIfShown(page, "close_select_page", "close_select_page");
  await tapDesign(page, ...(await at(page, "private_btn")));
  await until(page, "dump private_page", shows());
  for (const c of code) await tapDesign(page, ...(await at(page, `private_page.key_${c}`)));
  await until(page, "dump private_page.code_field", (j) => j.text.replace(" ", "") === code);
  await tapDesign(page, ...(await at(page, "private_page.join_room")));
  await until(page, "screen", (j) => j.screen === 3);
  await closeIfShown(page, "close_daily", "daily_bonus_page");
  await until(page, "dump private_wait.status_txt", (j) => j.text === "Pick your tickets");
}

// Two tickets (as many as show at once, so each is a finger away) picked on the waiting page,
// or one if the chips buy no more.
async function pickTickets(page) {
  let n = 2;
  while (n > 1 && (await query(page, `dump private_wait.pick_${n}.lock`)).visible) --n;
  await tapDesign(page, ...(await at(page, `private_wait.pick_${n}`)));
  await until(page, "dump private_wait.status_txt", (j) => j.text === "Your tickets are in");
  return n;
}

// Each ticket's numbers as the page shows them: number -> its cell.
async function ticketNumbers(page, count) {
  const cards = [];
  const ks = Array.from({ length: 27 }, (_, i) => i + 1);
  for (let n = 1; n <= count; ++n) {
    const cells = new Map();
    const shown = await queries(page, ks.map((k) => `dump board_${n}.n_${k}`));
    const texts = await queries(page, ks.map((k) => `dump board_${n}.n_${k}.txt`));
    for (const k of ks) if (shown[k - 1].visible) cells.set(Number(texts[k - 1].text), k);
    assert.equal(cells.size, 15, `ticket ${n}: ${[...cells.keys()]}`);
    cards.push(cells);
  }
  return cards;
}

// Where `clip` comes to rest (a panel sliding in): two reads apart that agree.
async function atRest(page, clip) {
  let last = await at(page, clip);
  for (let i = 0; i < 100; ++i) {
    await new Promise((r) => setTimeout(r, 100));
    const now = await at(page, clip);
    if (now[0] === last[0] && now[1] === last[1]) return now;
    last = now;
  }
  throw new Error(clip + " never came to rest");
}

// A player on the page daubs each called number on its tickets as the cup shows it, and claims
// Early Five by its tickets' buttons once a ticket holds five daubs; `beforeClaim` runs just
// before the prize's button is tapped.
async function daubAndClaimEarlyFive(page, cards, beforeClaim, { ms = 240000 } = {}) {
  const daubed = cards.map(() => new Set());
  const start = Date.now();
  for (;;) {
    const ball = await query(page, "dump latest_call.latest_ball.txt");
    const n = ball && ball.visible ? Number(ball.text) : 0;
    for (let i = 0; i < cards.length; ++i) {
      const k = cards[i].get(n);
      if (!k || daubed[i].has(k)) continue;
      const cell = `board_${i + 1}.n_${k}`;
      // A tap while a ticket has just moved is not taken: again until the daub's ring shows.
      for (let tries = 0; !(await query(page, `dump ${cell}.round`)).visible; ++tries) {
        assert.ok(tries < 20, `the daub on ${n} never showed`);
        await tapDesign(page, ...(await at(page, cell)));
        await new Promise((r) => setTimeout(r, 100));
      }
      daubed[i].add(k);
      if (daubed[i].size === 5) {
        const card = `board_${i + 1}`;
        await tapDesign(page, ...(await at(page, `${card}.claim_btn`)));
        await until(page, `dump ${card}.thambola_panel`, shows());
        const button = await atRest(page, `${card}.thambola_panel.earlyfive_btn`);
        await beforeClaim();
        await tapDesign(page, ...button);
        await until(page, `dump ${card}.thambola_panel.earlyfive_btn`, (j) => j.look !== 1);
        return;
      }
    }
    if (Date.now() - start > ms) throw new Error(`no five daubs on a ticket in ${ms} ms: ${daubed.map((d) => d.size)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The players' names on the three seats the panel shows (the first to join sit there), each read
// as a player would: a tap on its picture opens its details.
async function seatNames(page) {
  const names = [];
  for (let i = 1; i <= 3; ++i) {
    const seat = await query(page, `where player_slab.foto_${i}`);
    if (!seat || !seat.visible || (await query(page, `dump player_slab.foto_${i}`)).look === 1) continue;
    await tapDesign(page, seat.x, seat.y);
    const name = await until(page, "dump showing_players_details.name_txt", shows());
    names.push(name.text);
    await tapDesign(page, ...(await at(page, "showing_players_details.close_detailsPage")));
    await until(page, "dump showing_players_details", hides);
  }
  return names;
}

// The called numbers in the order the page shows them: the number in the cup, read until `stop`
// (seconds apart, so a read every 100 ms sees each one).
function watchCalls(page) {
  const seen = [];
  let done = false;
  const running = (async () => {
    while (!done) {
      const ball = await query(page, "dump latest_call.latest_ball.txt");
      const n = ball && ball.visible ? Number(ball.text) : 0;
      if (n && seen[seen.length - 1] !== n) seen.push(n);
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  return { seen, async stop() { done = true; await running; return seen; } };
}

// The numbers the number board shows as called.
async function boardCalled(page) {
  const all = Array.from({ length: 90 }, (_, i) => i + 1);
  const shown = await queries(page, all.map((n) => `dump number_board.num_${n}`));
  return all.filter((n) => shown[n - 1].visible === false);
}

test("two phones through nginx: one room, each other's seat and chat, a whole round, the leaderboard; a private room: a claim by one announced on the other; the room server gone: the error page", async () => {
  const a = await phone(), b = await phone();
  const nameA = (await query(a.page, "store thambola leader_board_name")).value;
  const nameB = (await query(b.page, "store thambola leader_board_name")).value;
  assert.ok(nameA && nameB && nameA !== nameB, `two players: ${nameA}, ${nameB}`);
  await Promise.all([takeSeat(a.page), takeSeat(b.page)]);
  // Each page's calls watched from its own round start, so none is missed by waiting on the other.
  const calls = await Promise.all([a, b].map((p) =>
    until(p.page, "dump select_card_page", hides, { ms: 120000 }).then(() => watchCalls(p.page))));

  // Each sees the other's seat.
  const start = Date.now();
  let seen;
  while (Date.now() - start < 30000) {
    seen = [await seatNames(a.page), await seatNames(b.page)];
    if (seen[0].includes(nameB) && seen[1].includes(nameA)) break;
    await new Promise((r) => setTimeout(r, 200));
  }
  assert.ok(seen[0].includes(nameB), `A sees B's seat: ${seen[0]}`);
  assert.ok(seen[1].includes(nameA), `B sees A's seat: ${seen[1]}`);
  await a.page.screenshot({ path: shot("servers-round-a.png") });

  // A's chat line, a preset, reaches B.
  await tapDesign(a.page, ...(await at(a.page, "chat_btn")));
  await until(a.page, "dump display_send_txt", shows());
  await tapDesign(a.page, ...(await at(a.page, "drag_chat_slab.chat_msg_1")));
  const line = (await until(a.page, "dump display_send_txt.send_txt", (j) => j.text)).text;
  await tapDesign(a.page, ...(await at(a.page, "display_send_txt.send_msg_items")));
  await until(b.page, "dump listing_mv.listing_txt", (j) => j.text.includes(`${nameA}:`) && j.text.includes(line));
  await tapDesign(a.page, ...(await at(a.page, "display_send_txt.closing_caht")));
  await b.page.screenshot({ path: shot("servers-chat-b.png") });

  // The round to its end on both.
  await Promise.all([a, b].map((p) => until(p.page, "dump game_summary", shows(), { ms: 600000 })));
  await a.page.screenshot({ path: shot("servers-results-a.png") });

  // Both saw the same numbers called in the same order, each once, and each board holds them
  // all. The round's last call can come so close to its end that the results cover the cup
  // before a read sees it there: it counts when the board shows it.
  const [callsA, callsB] = await Promise.all(calls.map((c) => c.stop()));
  console.log(`called on A: ${callsA.join(" ")}; on B: ${callsB.join(" ")}`);
  const [fewer, more] = callsA.length <= callsB.length ? [callsA, callsB] : [callsB, callsA];
  assert.ok(fewer.length >= 5, `numbers called: ${fewer}`);
  assert.ok(more.length - fewer.length <= 1, `A: ${callsA}; B: ${callsB}`);
  assert.deepEqual(fewer, more.slice(0, fewer.length), "the same calls in the same order");
  assert.equal(new Set(more).size, more.length, `each number once: ${more}`);
  const sorted = [...more].sort((x, y) => x - y);
  assert.deepEqual(await boardCalled(a.page), sorted, "A's board: the numbers called");
  assert.deepEqual(await boardCalled(b.page), sorted, "B's board: the numbers called");

  // The leaderboard behind nginx lists both players: A, back home after a reload, opens it from
  // the game screen's icon; the list it shows is the reply it read.
  await a.page.evaluate(() => new Promise((r) => { Module.tambolaOnPersisted = r; Module.tambolaPersist(); }));
  await a.page.reload({ waitUntil: "load" });
  await until(a.page, "screen", (j) => j.screen === 2, { ms: 60000 });
  await tapDesign(a.page, ...(await at(a.page, "thambola_icon_1")));
  await until(a.page, "screen", (j) => j.screen === 3);
  await closeIfShown(a.page, "close_daily", "daily_bonus_page");
  await until(a.page, "dump leader_board", (j) => j.enabled === true);
  const list = a.page.waitForResponse((r) => r.url().endsWith("/index") && r.request().method() === "POST" &&
    (r.request().postData() || "").includes("access_values"));
  await tapDesign(a.page, ...(await at(a.page, "leader_board")));
  const weekly = (await (await list).json()).weekly.map((e) => e.name);
  assert.ok(weekly.includes(nameA) && weekly.includes(nameB), `the list: ${weekly}`);
  // B's score is in: B goes home meanwhile.
  const bHome = b.page.reload({ waitUntil: "load" })
    .then(() => until(b.page, "screen", (j) => j.screen === 2, { ms: 60000 }));
  await until(a.page, "dump leader_board_page", shows());
  await until(a.page, "dump leader_slab", shows());
  await atRest(a.page, "leader_slab");
  await a.page.screenshot({ path: shot("servers-leaderboard-a.png") });

  // Both back home, then in a private room of their own: A makes it, B types its code, and A
  // starts with no computer players, so only a person can take a prize.
  await a.page.reload({ waitUntil: "load" });
  await until(a.page, "screen", (j) => j.screen === 2, { ms: 60000 });
  await bHome;
  const code = await createRoom(a.page);
  await joinRoom(b.page, code);
  await until(a.page, "dump private_wait.seats_label", (j) => j.text === "PLAYERS  2/5");
  const tickets = await pickTickets(a.page);
  await pickTickets(b.page);
  if ((await query(a.page, "dump private_wait.host_row.bots.check")).look !== 1)
    await tapDesign(a.page, ...(await at(a.page, "private_wait.host_row.bots")));
  await until(a.page, "dump private_wait.host_row.bots.check", (j) => j.look === 1);
  await tapDesign(a.page, ...(await at(a.page, "private_wait.host_row.start")));
  await Promise.all([a, b].map((p) => until(p.page, "dump private_wait", hides, { ms: 60000 })));

  // A claims Early Five as a finger would; B is told who took it, on the prize banner. A banner
  // shows for 3 s of a page's clock, under one of the wall's at the pace: both pages' clocks go
  // at the wall's for the claim, so a read of a loaded machine sees it, then stand still for the
  // screenshots.
  await daubAndClaimEarlyFive(a.page, await ticketNumbers(a.page, tickets),
    () => Promise.all([a, b].map((p) => clockRate(p.page, 1))));
  await Promise.all([
    until(b.page, "dump prize_banner", (j) => j.visible, { ms: 30000 }),
    until(a.page, "dump prize_banner.txt", (j) => j.visible && j.text.startsWith("You won Early Five"), { ms: 30000 }),
  ]);
  await Promise.all([a, b].map((p) => clockRate(p.page, 0)));
  await b.page.screenshot({ path: shot("servers-claim-announced-b.png") });
  await a.page.screenshot({ path: shot("servers-claim-won-a.png") });
  assert.equal((await query(b.page, "dump prize_banner.prize_txt")).text, "EARLY FIVE");
  assert.equal((await query(b.page, "dump prize_banner.txt")).text, nameA);
  assert.equal((await query(b.page, "dump prize_banner.bot_tag")).visible, false, "a person's win");
  assert.match((await query(a.page, "dump prize_banner.txt")).text, /^You won Early Five \+\d+$/);
  await Promise.all([a, b].map((p) => clockRate(p.page, pace)));

  // The room server gone mid-round: both show the network-error page.
  process.kill(Number(fs.readFileSync(path.join(dir, "room-server.pid"), "utf8")), "SIGKILL");
  const killed = Date.now();
  // The game tries three reconnections 6 s apart (as on the desktop), then shows the page: 18 s
  // of its clock, under 5 s of the wall's at the pace; the bound leaves a loaded machine room.
  await Promise.all([a, b].map((p) => until(p.page, "dump network_error", shows(), { ms: 25000 })));
  const took = Date.now() - killed;
  console.log(`the network-error page on both ${took} ms after the room server was killed`);
  assert.ok(took < 25000, `the error page after ${took} ms`);
  await b.page.screenshot({ path: shot("servers-network-error-b.png") });

  assert.deepEqual(a.errors, []);
  assert.deepEqual(b.errors, []);
});
