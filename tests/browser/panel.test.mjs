// The web panel in a real browser: quarvel-server with a hub simulator on loopback, Debian's
// chromium headless. Each step keeps a screenshot (QUARVEL_SCREENSHOTS) for a person to look at.
//
// The simulator is a 12 × 12 hub whose output 12 ("Test Out") has no card, so the hub refuses
// routes onto it; its locks belong to connections, so a lock quarvel-cli takes is another client's
// to the server. alice is an operator of outputs 1-10 and 12 (11 "Floor Monitor" is not hers),
// victor a viewer.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  startHubsim, startServer, launchBrowser, newPage, logIn, openHub, screenshot, waitInPage,
  pixelsAt, rgb, near, serverJson, loginToken, withTimeout, cli,
} from "./harness.mjs";

const USERS = [
  { name: "alice", role: "operator", password: "alice-secret-1", outputs: "1-10,12" },
  { name: "victor", role: "viewer", password: "victor-secret-1" },
];
const HUB = "studio-a";
const HUB_ARGS = ["--inputs", "12", "--outputs", "12", "--unfitted", "out:12", "--lock-owner", "connection"];

let hub;
let server;
let browser;
let page; // alice's, 1280 × 800
// Waits until the status line says what the pattern matches.
async function statusSays(p, pattern) {
  await waitInPage(p, (source) => new RegExp(source).test(document.getElementById("status-line").textContent), pattern.source, 3000,
    `the status line to match ${pattern}`);
}

// What went wrong in the page itself: uncaught errors and what its security policy refused.
function pageErrors(p) {
  return p.problems.filter((text) => text.startsWith("page error") || /Refused to|Content Security Policy/.test(text));
}


before(async () => {
  hub = await startHubsim(HUB_ARGS);
  server = await startServer({ hubs: { [HUB]: hub.port }, users: USERS });
  // A salvo of the hub, in the server's folder (outputs 1 and 2 to inputs 4 and 5).
  fs.mkdirSync(path.join(server.dir, "salvos", HUB), { recursive: true });
  fs.writeFileSync(path.join(server.dir, "salvos", HUB, "Evening.vhpref"), "0 3\r\n1 4\r\n");
  browser = await launchBrowser();
  page = await newPage(browser, 1280, 800);
});

after(async () => {
  if (phone) await phone.close();
  if (viewer) await viewer.close();
  if (browser) await browser.close();
  if (server) await server.stop();
  if (hub) hub.stop();
});

// The crosspoint's centre and a point inside its green fill but outside the mark in its middle.
async function cellPoints(p, outputPort, inputPort) {
  const r = await p.evaluate((o, i) => window.__quarvel.cellRect(o, i), outputPort, inputPort);
  await p.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  return { rect: r, centre: [r.x + r.width / 2, r.y + r.height / 2], fill: [r.x + r.width * 0.18, r.y + r.height * 0.18] };
}

async function routeOf(p, outputPort) {
  return p.evaluate((o) => window.__quarvel.model.output(o).route, outputPort);
}

test("log in, and the hubs are listed with their state in words", async () => {
  const response = await page.goto(server.url + "/", { waitUntil: "domcontentloaded" });
  assert.equal(response.status(), 200);
  assert.match(response.headers()["content-type"], /^text\/html/);
  assert.match(response.headers()["content-security-policy"], /default-src 'self'/);
  await page.waitForSelector("#login-user", { visible: true, timeout: 5000 });
  await screenshot(page, "login");
  await page.type("#login-user", "alice");
  await page.type("#login-password", "wrong password");
  await page.click("#login-submit");
  await waitInPage(page, () => document.getElementById("login-error").textContent.length > 0, null, 5000, "the login to be refused");
  assert.match(await page.$eval("#login-error", (el) => el.textContent), /wrong user name or password/i);

  await page.$eval("#login-password", (el) => (el.value = ""));
  await page.type("#login-password", "alice-secret-1");
  await page.click("#login-submit");
  await page.waitForSelector("#hub-list a", { visible: true, timeout: 5000 });
  // The list follows the hub's link: wait until the server says it is connected.
  await waitInPage(page, (n) => {
    const hub = window.__quarvel.state.hubs.find((h) => h.name === n);
    return hub && hub.connected;
  }, HUB, 8000, "the hub to be listed as connected");
  await page.evaluate(() => location.reload());
  await page.waitForSelector("#hub-list a", { visible: true, timeout: 5000 });
  const words = await page.$eval("#hub-list a", (a) => a.textContent);
  assert.match(words, new RegExp(HUB));
  assert.match(words, /12 × 12/);
  assert.match(words, /Hub Simulator 12x12/);
  await screenshot(page, "hubs");
});

test("the matrix shows what the server reports, in the page's state and in pixels", async () => {
  await page.click("#hub-list a");
  await openHub(page, HUB);
  const token = await loginToken(server, "alice", "alice-secret-1");
  const { json } = await serverJson(server, "GET", `/hubs/${HUB}`, { token });
  const seen = await page.evaluate(() => window.__quarvel.model.outputs.map((o) => ({ port: o.port, label: o.label, route: o.route })));
  assert.equal(seen.length, 12);
  assert.deepEqual(seen, json.outputs.map((o) => ({ port: o.port, label: o.label, route: o.route ? o.route.port : null })));
  const inputs = await page.evaluate(() => window.__quarvel.model.inputs.map((i) => `${i.number} ${i.label}`));
  assert.equal(inputs[2], "3 Camera 3");

  const colors = await page.evaluate(() => window.__quarvel.colors());
  const routed = json.outputs.find((o) => o.route);
  assert.ok(routed, "the simulator starts with routes");
  const points = await cellPoints(page, routed.port, routed.route.port);
  const unrouted = json.inputs.find((i) => i.port !== routed.route.port);
  const other = await cellPoints(page, routed.port, unrouted.port);
  const png = await screenshot(page, "matrix");
  const [centre, fill, empty] = await pixelsAt(page, png, [points.centre, points.fill, other.centre]);
  assert.ok(near(centre, rgb(colors["routed-mark"])), `the routed cell's square: ${centre}`);
  assert.ok(near(fill, rgb(colors.routed)), `the routed cell's green: ${fill}`);
  assert.ok(near(empty, rgb(colors["cell-a"]), 4) || near(empty, rgb(colors["cell-b"]), 4), `an unrouted cell: ${empty}`);
});

test("a click on a crosspoint routes, and the cell turns green once the hub confirms", async () => {
  const output = 1; // 2 Preview Monitor
  const input = (await routeOf(page, output)) === 4 ? 5 : 4;
  const clicked = await cellPoints(page, output, input);
  await page.mouse.click(clicked.centre[0], clicked.centre[1]);
  await waitInPage(page, ([o, i]) => {
    const m = window.__quarvel.model;
    return m.output(o).route === i && !m.pending.has(o);
  }, [output, input], 3000, "the route to be confirmed");
  await statusSays(page, /confirmed by the hub/);
  const { centre, fill } = await cellPoints(page, output, input);
  assert.deepEqual(centre, clicked.centre, "the matrix did not move under the pointer");
  const png = await screenshot(page, "routed-by-click");
  const colors = await page.evaluate(() => window.__quarvel.colors());
  const [c, f] = await pixelsAt(page, png, [centre, fill]);
  assert.ok(near(c, rgb(colors["routed-mark"])) && near(f, rgb(colors.routed)), `the clicked cell: ${c} ${f}`);
});

test("a change made by another client is drawn within 200 ms", async () => {
  const output = 2; // 3 Recorder 1
  const input = (await routeOf(page, output)) === 6 ? 7 : 6;
  const paintsBefore = await page.evaluate(() => window.__quarvel.matrix.paints);
  const started = Date.now();
  hub.control(`route ${output + 1} ${input + 1}`);
  await waitInPage(page, ([o, i, p]) => window.__quarvel.model.output(o).route === i && window.__quarvel.matrix.paints > p,
    [output, input, paintsBefore], 2000, "the other client's route to be drawn");
  const elapsed = Date.now() - started;
  assert.ok(elapsed < 200, `drawn after ${elapsed} ms`);
  const { centre } = await cellPoints(page, output, input);
  const png = await screenshot(page, "changed-elsewhere");
  const colors = await page.evaluate(() => window.__quarvel.colors());
  const [c] = await pixelsAt(page, png, [centre]);
  assert.ok(near(c, rgb(colors["routed-mark"])), `the other client's route: ${c}`);
});

test("a refusal is said, and the crosspoint carries a cross", async () => {
  const output = 11; // 12 Test Out: no card
  const before = await routeOf(page, output);
  const input = before === 0 ? 1 : 0;
  const knowsCard = await page.evaluate((o) => window.__quarvel.model.output(o).noCard, output);
  const { centre } = await cellPoints(page, output, input);
  await page.mouse.click(centre[0], centre[1]);
  if (knowsCard) {
    // The server reports the missing card: the page refuses at once and sends nothing. Sent
    // all the same, past the page's own check, the hub refuses it.
    await waitInPage(page, () => /no card fitted: nothing sent/.test(document.getElementById("status-line").textContent), null, 2000, "the refusal");
    assert.equal(await page.evaluate((o) => window.__quarvel.model.pending.has(o), output), false);
    await page.evaluate(([o, i]) => window.__quarvel.sendRoutes([[o, i]]), [output, input]);
  }
  {
    await waitInPage(page, () => /The hub (refused|did not confirm)/.test(document.getElementById("status-line").textContent), null, 5000, "the hub's refusal");
    assert.ok(await page.evaluate((o) => window.__quarvel.model.refused.has(o), output));
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const png = await screenshot(page, "refused");
    const colors = await page.evaluate(() => window.__quarvel.colors());
    const [c] = await pixelsAt(page, png, [centre]);
    assert.ok(near(c, rgb(colors.refused)), `the cross in the refused cell: ${c}`);
  }
  assert.equal(await page.$eval("#status-line", (el) => el.classList.contains("bad")), true);
  assert.equal(await routeOf(page, output), before);
});

test("an output locked by another client: a padlock with a cross, and nothing sent", async () => {
  const output = 8; // 9 Confidence
  cli(hub.port, "lock", "9");
  try {
    await waitInPage(page, (o) => window.__quarvel.model.output(o).lock === "locked_by_another_client", output, 3000, "the other client's lock");
    const before = await routeOf(page, output);
    const input = before === 0 ? 1 : 0;
    const { rect, centre } = await cellPoints(page, output, input);
    await page.mouse.move(rect.x + rect.width / 2, rect.y - 60); // the heading
    assert.match(await page.$eval("#matrix-canvas", (c) => c.title), /Destination 9 Confidence, locked by another client/);
    const colors = await page.evaluate(() => window.__quarvel.colors());
    const png = await screenshot(page, "locked-elsewhere");
    // The heading's tint, beside the padlock and the label.
    const [tint] = await pixelsAt(page, png, [[rect.x + 2, rect.y - 60]]);
    assert.ok(near(tint, rgb(colors["locked-tint"])), `the heading of an output locked elsewhere: ${tint}`);
    await page.mouse.click(centre[0], centre[1]);
    await statusSays(page, /9 Confidence is locked by another client: nothing sent/);
    assert.equal(await routeOf(page, output), before);
  } finally {
    cli(hub.port, "force-unlock", "9");
  }
  await waitInPage(page, (o) => window.__quarvel.model.output(o).lock === "unlocked", output, 3000, "the lock to go");
});

test("a port without a card is hatched and cannot be routed", async () => {
  const output = 7; // 8 Studio Monitor
  const record = (after) => ({ change: "output_status", port: { number: output + 1, port: output, label: "Studio Monitor" }, before: "BNC", after });
  // As the server's change record says it when a card is pulled.
  await page.evaluate((r) => window.__quarvel.model.apply(r) && window.__quarvel.matrix.invalidate(), record("None"));
  try {
    const input = (await routeOf(page, output)) === 0 ? 1 : 0;
    const { rect, centre } = await cellPoints(page, output, input);
    const png = await screenshot(page, "no-card");
    const colors = await page.evaluate(() => window.__quarvel.colors());
    const points = [];
    for (let k = 2; k < rect.width - 2; k++) points.push([rect.x + k, rect.y + rect.height / 2]);
    const pixels = await pixelsAt(page, png, points);
    const hatch = pixels.filter((p) => near(p, rgb(colors.hatch), 40)).length;
    assert.ok(hatch >= 3, `hatching across the cell: ${hatch} of ${pixels.length} pixels`);
    await page.mouse.click(centre[0], centre[1]);
    await statusSays(page, /8 Studio Monitor has no card fitted: nothing sent/);
  } finally {
    await page.evaluate((r) => window.__quarvel.model.apply(r) && window.__quarvel.matrix.invalidate(), record("BNC"));
  }
});

test("an operator cannot route outside their outputs, and the tool tip says why", async () => {
  const output = 10; // 11 Floor Monitor: not alice's
  const before = await routeOf(page, output);
  const input = before === 2 ? 3 : 2;
  const { centre } = await cellPoints(page, output, input);
  await page.mouse.move(centre[0], centre[1]);
  await page.mouse.click(centre[0], centre[1]);
  const title = await page.$eval("#matrix-canvas", (c) => c.title);
  assert.match(title, /Output 11 is outside your outputs \(1-10,12\)/);
  await statusSays(page, /outside your outputs.*nothing sent/);
  await screenshot(page, "outside-range");
  assert.equal(await routeOf(page, output), before);
  // The destination bar's buttons for it are disabled with the reason.
  const lock = await page.$eval("#dest-lock-button", (b) => ({ disabled: b.disabled, title: b.title }));
  assert.ok(lock.disabled);
  assert.match(lock.title, /outside your outputs/);
});

test("the keyboard alone routes: arrows move the cursor, Enter routes", async () => {
  const output = 6; // 7 Multiview 2
  const input = (await routeOf(page, output)) === 9 ? 10 : 9;
  await page.focus("#matrix-canvas");
  await page.keyboard.down("Control");
  await page.keyboard.press("Home");
  await page.keyboard.up("Control");
  for (let k = 0; k < output; k++) await page.keyboard.press("ArrowRight");
  for (let k = 0; k < input; k++) await page.keyboard.press("ArrowDown");
  assert.deepEqual(await page.evaluate(() => window.__quarvel.matrix.cursor), { col: output, row: input });
  assert.equal(await page.$eval("#dest-name", (el) => el.textContent), "7 Multiview 2", "the cursor's column is the chosen destination");
  await page.keyboard.press("Enter");
  await waitInPage(page, ([o, i]) => window.__quarvel.model.output(o).route === i, [output, input], 3000, "the keyboard's route");
  await screenshot(page, "keyboard-route");
});

test("the light theme by choice, with the same marks", async () => {
  const output = 0;
  const route = await routeOf(page, output);
  await page.click("#theme-button");
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
  const colors = await page.evaluate(() => window.__quarvel.colors());
  const { centre, fill } = await cellPoints(page, output, route);
  const png = await screenshot(page, "light-theme");
  const [c, f] = await pixelsAt(page, png, [centre, fill]);
  assert.ok(near(c, rgb(colors["routed-mark"])) && near(f, rgb(colors.routed)), `the routed cell in the light theme: ${c} ${f}`);
  await page.click("#theme-button");
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
});

test("text and cells scale with the browser's text size", async () => {
  const cellAt = () => page.evaluate(() => window.__quarvel.matrix.m.cell);
  assert.equal(await cellAt(), 28);
  // What a larger text size in the browser's settings does: the root font grows.
  await page.evaluate(() => (document.documentElement.style.fontSize = "20px"));
  await waitInPage(page, () => window.__quarvel.matrix.m.cell === 35, null, 2000, "the cells to grow with the text");
  const output = 0;
  const route = await routeOf(page, output);
  const colors = await page.evaluate(() => window.__quarvel.colors());
  const { centre, fill, rect } = await cellPoints(page, output, route);
  assert.equal(rect.width, 35);
  const png = await screenshot(page, "larger-text");
  const [c, f] = await pixelsAt(page, png, [centre, fill]);
  assert.ok(near(c, rgb(colors["routed-mark"])) && near(f, rgb(colors.routed)), `the routed cell at the larger size: ${c} ${f}`);
  const button = await page.$eval("#take-mode", (b) => parseFloat(getComputedStyle(b).fontSize));
  assert.equal(button, 20 * 0.9375);
  await page.evaluate(() => (document.documentElement.style.fontSize = ""));
  await waitInPage(page, () => window.__quarvel.matrix.m.cell === 28, null, 2000, "the cells to come back");
});

let phone; // alice's at 390 × 844, kept for the Take below

test("the destination-then-source panel at 390 × 844: pick a destination and a source, found by number and label", async () => {
  phone = await newPage(browser, 390, 844);
  await logIn(phone, server, "alice", "alice-secret-1", `#/hub/${HUB}`);
  await openHub(phone, HUB);
  assert.equal(await phone.evaluate(() => window.__quarvel.view()), "panel");
  assert.equal(await phone.$eval("#matrix-area", (el) => el.hidden), true);
  await screenshot(phone, "phone-destinations");

  const output = 4; // 5 Stream Encoder
  const input = (await routeOf(phone, output)) === 8 ? 9 : 8; // 9 Remote Feed or 10 Replay
  await phone.type("#dest-find", "5");
  const dest = await phone.$(`#dest-list button[data-port="${output}"]`);
  assert.ok(await dest.isVisible());
  assert.equal(await phone.$eval('#dest-list button[data-port="0"]', (b) => b.closest("li").hidden), true, "the find keeps only matches");
  await dest.click();
  await phone.waitForSelector("#src-find", { visible: true, timeout: 2000 });
  assert.equal(await phone.$eval("#dest-find", (el) => el.offsetParent === null), true, "one step at a time on a narrow screen");
  const label = await phone.evaluate((i) => window.__quarvel.model.input(i).label, input);
  await phone.type("#src-find", label.slice(0, 5).toLowerCase());
  assert.equal(await phone.$eval('#src-list button[data-port="0"]', (b) => b.closest("li").hidden), true, "the source find keeps only matches");
  await phone.click(`#src-list button[data-port="${input}"]`);
  await waitInPage(phone, (text) => document.getElementById("panel-summary").textContent === text,
    `5 Stream Encoder ← ${input + 1} ${label}`, 2000, "the panel to say what Take will do");
  assert.equal(await phone.$eval("#panel-take", (b) => b.disabled), false);
  await screenshot(phone, "phone-source-picked");
  assert.deepEqual(pageErrors(phone), []);
});

test("the destination-then-source panel at 390 × 844: Take routes", async () => {
  const [output, input] = await phone.evaluate(() => [window.__quarvel.panel.dest, window.__quarvel.panel.src]);
  await phone.click("#panel-take");
  await waitInPage(phone, ([o, i]) => window.__quarvel.model.output(o).route === i && !window.__quarvel.model.pending.has(o),
    [output, input], 3000, "the panel's route to be confirmed");
  await screenshot(phone, "phone-taken");
  assert.deepEqual(pageErrors(phone), []);
});

let viewer; // victor's page, kept for the server's own refusal below

test("a viewer sees everything and cannot route", async () => {
  viewer = await newPage(browser, 1280, 800);
  await logIn(viewer, server, "victor", "victor-secret-1", `#/hub/${HUB}`);
  await openHub(viewer, HUB);
  const outputs = await viewer.evaluate(() => window.__quarvel.model.outputs.length);
  assert.equal(outputs, 12);
  const takeMode = await viewer.$eval("#take-mode", (b) => ({ disabled: b.disabled, title: b.title }));
  assert.ok(takeMode.disabled);
  assert.match(takeMode.title, /viewer/);
  const before = await routeOf(viewer, 0);
  const input = before === 3 ? 4 : 3;
  const { centre } = await cellPoints(viewer, 0, input);
  await viewer.mouse.move(centre[0], centre[1]);
  await viewer.mouse.click(centre[0], centre[1]);
  assert.match(await viewer.$eval("#matrix-canvas", (c) => c.title), /Cannot route: .*viewer/);
  await statusSays(viewer, /viewers cannot change anything: nothing sent/);
  const lock = await viewer.$eval("#dest-lock-button", (b) => ({ disabled: b.disabled, title: b.title }));
  assert.ok(lock.disabled);
  assert.match(lock.title, /viewer/);
  await screenshot(viewer, "viewer");
  assert.equal(await routeOf(viewer, 0), before);
});

test("the server refuses a viewer's route, whatever a page sends", async () => {
  const before = await routeOf(viewer, 0);
  const input = before === 3 ? 4 : 3;
  const refused = await viewer.evaluate(async (hubName, i) => {
    const r = await fetch(`/api/v1/hubs/${hubName}/routes`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ level: "video", routes: [{ output: 1, input: i + 1 }] }),
    });
    return r.status;
  }, HUB, input);
  assert.equal(refused, 403);
  assert.equal(await routeOf(viewer, 0), before);
});

// Two crosspoints staged in take mode (kept for the Take below).
let staged = [];

test("take mode stages crosspoints with a diamond, and sends nothing", async () => {
  await page.click("#take-mode");
  staged = [];
  for (const output of [2, 3]) {
    const route = await routeOf(page, output);
    staged.push([output, route === 8 ? 9 : 8]);
  }
  for (const [o, i] of staged) {
    const { centre } = await cellPoints(page, o, i);
    await page.mouse.click(centre[0], centre[1]);
  }
  assert.equal(await page.evaluate(() => window.__quarvel.model.staged.size), 2);
  assert.equal(await page.evaluate(() => window.__quarvel.model.pending.size), 0, "nothing is sent while staged");
  assert.equal(await page.$eval("#take-button", (b) => b.textContent), "Take 2");
  const { centre } = await cellPoints(page, staged[0][0], staged[0][1]);
  const png = await screenshot(page, "take-mode-staged");
  const colors = await page.evaluate(() => window.__quarvel.colors());
  const [c] = await pixelsAt(page, png, [centre]);
  assert.ok(near(c, rgb(colors.staged)), `the staged diamond: ${c}`);
});

test("Take sends the staged crosspoints as one, and each is confirmed", async () => {
  try {
    await page.click("#take-button");
    await waitInPage(page, (ps) => ps.every(([o, i]) => window.__quarvel.model.output(o).route === i), staged, 3000,
      "both staged routes to be confirmed");
    await statusSays(page, /Take: 2 confirmed/);
    assert.equal(await page.evaluate(() => window.__quarvel.model.staged.size), 0);
  } finally {
    if (await page.evaluate(() => window.__quarvel.state.takeMode)) await page.click("#take-mode");
  }
  assert.equal(await page.evaluate(() => window.__quarvel.model.staged.size), 0, "leaving take mode clears what was staged");
});

const PROTECTED = 5; // 6 Multiview 1

test("a protected output asks before switching, and Cancel sends nothing", async () => {
  const { rect } = await cellPoints(page, PROTECTED, 0);
  await page.mouse.click(rect.x + rect.width / 2, rect.y - 40); // its heading
  assert.equal(await page.$eval("#dest-name", (el) => el.textContent), "6 Multiview 1");
  await page.click("#dest-protect-button");
  assert.equal(await page.evaluate((o) => window.__quarvel.model.output(o).protected, PROTECTED), true);
  const colors = await page.evaluate(() => window.__quarvel.colors());
  const bar = await pixelsAt(page, await page.screenshot(), [[rect.x + rect.width / 2, rect.y - (await headingHeight()) + 2]]);
  assert.ok(near(bar[0], rgb(colors["on-air"])), `the red bar at the top of its heading: ${bar[0]}`);

  const before = await routeOf(page, PROTECTED);
  const input = before === 1 ? 2 : 1;
  const { centre } = await cellPoints(page, PROTECTED, input);
  await page.mouse.click(centre[0], centre[1]);
  await page.waitForSelector("#confirm-dialog[open]", { timeout: 2000 });
  assert.equal(await page.$eval("#confirm-text", (el) => el.textContent),
    `Protected (on air): switch 6 Multiview 1 to ${input + 1} Camera ${input + 1}?`);
  await screenshot(page, "protected-confirm");
  await page.click("#confirm-cancel");
  await statusSays(page, /Nothing sent/);
  assert.equal(await page.evaluate((o) => window.__quarvel.model.pending.has(o), PROTECTED), false);
  assert.equal(await routeOf(page, PROTECTED), before);
});

async function headingHeight() {
  return page.evaluate(() => window.__quarvel.matrix.m.headH);
}

test("a protected output switched by another client is warned of, with its old and new source", async () => {
  const before = await routeOf(page, PROTECTED);
  const after = before === 11 ? 10 : 11;
  hub.control(`route ${PROTECTED + 1} ${after + 1}`);
  await page.waitForSelector("#protect-warning:not([hidden])", { timeout: 2000 });
  const name = (port) => page.evaluate((i) => { const p = window.__quarvel.model.input(i); return `${p.number} ${p.label}`; }, port);
  assert.equal(await page.$eval("#protect-warning-text", (el) => el.textContent),
    `6 Multiview 1 was switched elsewhere: ${await name(before)} → ${await name(after)}`);
  assert.equal(await page.$eval("#protect-restore", (el) => el.hidden), false);
  await screenshot(page, "protected-switched-elsewhere");
});

test("a protected output: Switch after asking, and Restore after a switch elsewhere", async () => {
  try {
    const warned = await page.evaluate(() => window.__quarvel.state.warning);
    assert.ok(warned, "the warning of the test before is still shown");
    await page.click("#protect-restore");
    await waitInPage(page, ([o, i]) => window.__quarvel.model.output(o).route === i, [PROTECTED, warned.before], 3000, "the restored route");
    assert.equal(await page.$eval("#protect-warning", (el) => el.hidden), true);

    const input = warned.before === 1 ? 2 : 1;
    const { centre } = await cellPoints(page, PROTECTED, input);
    await page.mouse.click(centre[0], centre[1]);
    await page.waitForSelector("#confirm-dialog[open]", { timeout: 2000 });
    await page.click("#confirm-ok");
    await waitInPage(page, ([o, i]) => window.__quarvel.model.output(o).route === i, [PROTECTED, input], 3000, "the confirmed switch");
    assert.equal(await page.$eval("#protect-warning", (el) => el.hidden), true, "this page's own switch is not warned of");
  } finally {
    await page.evaluate(() => document.getElementById("protect-dismiss").click());
    await page.click("#dest-protect-button");
  }
  assert.equal(await page.evaluate((o) => window.__quarvel.model.output(o).protected, PROTECTED), false);
});

test("the history lists changes as they arrive, newest first, and filters by port", async () => {
  await page.click("#toggle-side");
  try {
    await page.click("#tab-history");
    // Both are changes: neither output has that source now.
    assert.notEqual(await routeOf(page, 3), 10);
    assert.notEqual(await routeOf(page, 4), 11);
    hub.control("route 4 11");
    hub.control("route 5 12");
    await waitInPage(page, () => {
      const rows = [...document.querySelectorAll("#history-rows tr")].map((tr) => tr.textContent);
      return rows.length >= 2 && /5 Stream Encoder.*route: .* → 12 Black/.test(rows[0]) && /4 Recorder 2.*route: .* → 11 Bars/.test(rows[1]);
    }, null, 3000, "the two changes, newest first");
    await screenshot(page, "history");
    await page.type("#history-filter", "4");
    await waitInPage(page, () => {
      const rows = [...document.querySelectorAll("#history-rows tr")].map((tr) => tr.textContent);
      return rows.length >= 1 && rows.every((r) => /4 Recorder 2/.test(r));
    }, null, 2000, "only output 4's rows");
    await page.$eval("#history-filter", (el) => (el.value = ""));
    await page.type("#history-filter", "stream");
    await waitInPage(page, () => {
      const rows = [...document.querySelectorAll("#history-rows tr")].map((tr) => tr.textContent);
      return rows.length >= 1 && rows.every((r) => /5 Stream Encoder/.test(r));
    }, null, 2000, "only Stream Encoder's rows");
  } finally {
    await page.$eval("#history-filter", (el) => (el.value = ""));
    await page.click("#toggle-side");
  }
});

test("the history follows a busy hub a few times a second, and ends on the last change", async () => {
  await page.click("#toggle-side");
  try {
    await page.click("#tab-history");
    await page.evaluate(() => {
      window.__historyDraws = 0;
      new MutationObserver(() => window.__historyDraws++).observe(document.getElementById("history-rows"), { childList: true });
    });
    // 40 changes in about a second, each its own message.
    for (let i = 0; i < 40; i++) {
      hub.control(`route ${(i % 8) + 1} ${((i * 5) % 11) + 1}`);
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    await waitInPage(page, () => {
      const first = document.querySelector("#history-rows tr");
      return first && /^8 /.test(first.children[1].textContent) && /→ 9 /.test(first.children[2].textContent);
    }, null, 2000, "the last change (output 8 to input 9) at the top");
    const draws = await page.evaluate(() => window.__historyDraws);
    assert.ok(draws >= 1 && draws <= 10, `the history was drawn ${draws} times for 40 changes in a second`);
  } finally {
    await page.click("#toggle-side");
  }
});

test("a salvo's preview stages what it would change and says how many routes change", async () => {
  await page.click("#toggle-side");
  try {
    await page.click("#tab-salvos");
    await waitInPage(page, () => document.querySelectorAll("#salvo-list button").length > 0, null, 3000, "the salvo list");
    const before = [await routeOf(page, 0), await routeOf(page, 1)];
    const change = (before[0] === 3 ? 0 : 1) + (before[1] === 4 ? 0 : 1);
    await page.click("#salvo-list button");
    await waitInPage(page, () => !document.getElementById("salvo-preview").hidden &&
      /change/.test(document.getElementById("salvo-summary").textContent), null, 3000, "the preview");
    const summary = await page.$eval("#salvo-summary", (p) => p.textContent);
    assert.match(summary, new RegExp(`^${change} routes? change`), summary);
    assert.equal(await page.evaluate(() => window.__quarvel.model.staged.size), change);
    if (before[0] !== 3) assert.equal(await page.evaluate(() => window.__quarvel.model.staged.get(0)), 3);
    await screenshot(page, "salvo-preview");
    await page.click("#salvo-cancel");
    assert.equal(await page.evaluate(() => window.__quarvel.model.staged.size), 0);
  } finally {
    await page.click("#toggle-side");
  }
});

// The README's picture: a tablet-sized screen with an output locked by another client, one
// protected, two routes staged in take mode and the locks beside the matrix.
test("the tablet view for the README", async () => {
  const tablet = await newPage(browser, 1024, 768);
  await logIn(tablet, server, "alice", "alice-secret-1", `#/hub/${HUB}`);
  await openHub(tablet, HUB);
  cli(hub.port, "lock", "10");
  try {
    await waitInPage(tablet, () => window.__quarvel.model.output(9).lock === "locked_by_another_client", null, 3000, "the lock");
    const { rect } = await cellPoints(tablet, 0, 0);
    await tablet.mouse.click(rect.x + rect.width / 2, rect.y - 40); // 1 Program Monitor's heading
    await tablet.click("#dest-protect-button");
    await tablet.click("#toggle-side");
    await tablet.click("#tab-locks");
    await waitInPage(tablet, () => /10 Transmission: locked by another client/.test(document.getElementById("lock-list").textContent), null, 2000,
      "the locks to be listed");
    await tablet.click("#take-mode");
    for (const [o, i] of [[6, 2], [7, 3]]) {
      const { centre } = await cellPoints(tablet, o, i);
      await tablet.mouse.click(centre[0], centre[1]);
    }
    await tablet.mouse.move(5, 5);
    await tablet.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await screenshot(tablet, "tablet");
    assert.deepEqual(pageErrors(tablet), []);
  } finally {
    cli(hub.port, "force-unlock", "10");
    await tablet.close();
  }
});

test("a hub that goes away is said at once, and so is its return", async () => {
  await openHub(page, HUB);
  const linkWords = () => page.$eval("#hub-state", (el) => ({ text: el.textContent, down: el.classList.contains("down") }));
  assert.equal((await linkWords()).down, false);
  const port = hub.port;
  await hub.stop();
  let after;
  let lost;
  try {
    const stopped = Date.now();
    // The hub states are also read every 5 s; the record of the link's end is what tells it sooner.
    await waitInPage(page, () => document.getElementById("hub-state").classList.contains("down"), null, 6000,
      "the lost link to be said");
    after = Date.now() - stopped;
    lost = await linkWords();
    await screenshot(page, "hub-link-lost");
  } finally {
    hub = await startHubsim(HUB_ARGS, port); // back for the tests that follow, whatever happened
  }
  assert.match(lost.text, /lost/i);
  assert.ok(after < 1500, `the lost link was said ${after} ms after the hub went`);
  await waitInPage(page, () => !document.getElementById("hub-state").classList.contains("down") &&
    window.__quarvel.model.outputs.length === 12, null, 10000, "the link to be said again");
  assert.doesNotMatch((await linkWords()).text, /lost/i);
  await screenshot(page, "hub-link-back");
  assert.deepEqual(pageErrors(page), []);
});

test("a lost server connection is said at the top and the view greys until it is back", async () => {
  await server.stop();
  await waitInPage(page, () => !document.getElementById("connection-banner").hidden && document.body.classList.contains("offline"),
    null, 5000, "the lost connection to be said");
  assert.match(await page.$eval("#connection-banner", (el) => el.textContent), /connection to the server is lost/i);
  await screenshot(page, "connection-lost");
  await withTimeout(server.restart(), 10000, "the server to start again");
  // A restarted server has no sessions: the page comes back to the login, the banner gone.
  await waitInPage(page, () => document.getElementById("connection-banner").hidden &&
    (!document.getElementById("login-view").hidden || !document.body.classList.contains("offline")), null, 10000, "the page to come back");
  if (!(await page.$eval("#login-view", (el) => el.hidden))) {
    await page.type("#login-user", "alice");
    await page.type("#login-password", "alice-secret-1");
    await page.click("#login-submit");
  }
  await openHub(page, HUB);
  await waitInPage(page, () => window.__quarvel.model.outputs.length === 12 && !document.body.classList.contains("offline"), null, 5000,
    "the state to be read again");
  await screenshot(page, "connection-back");
  assert.deepEqual(pageErrors(page), []);
});
