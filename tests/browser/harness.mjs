// What the browser tests and the bench share: the hub simulators and quarvel-server started as
// processes on loopback free ports, Debian's chromium started headless through puppeteer-core,
// and the page's own steps (log in, open a hub, wait for a mark). Every wait is bounded and fails
// with what it waited for; every process started here is stopped when the run ends.
//
// Paths come from the environment (tests/browser/run.sh sets them):
//   QUARVEL_SERVER, QUARVEL_HUBSIM     the programs
//   QUARVEL_CLI                        quarvel-cli, another client of the simulator
//   QUARVEL_BROWSER_MODULES            the folder holding node_modules/puppeteer-core
//   QUARVEL_SCREENSHOTS                where each step's screenshot is kept
//   QUARVEL_CHROMIUM                   the browser (default /usr/bin/chromium)

import { spawn, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

export const env = {
  server: process.env.QUARVEL_SERVER || "",
  hubsim: process.env.QUARVEL_HUBSIM || "",
  cli: process.env.QUARVEL_CLI || "",
  modules: process.env.QUARVEL_BROWSER_MODULES || "",
  shots: process.env.QUARVEL_SCREENSHOTS || path.join(os.tmpdir(), "quarvel-browser-screenshots"),
  chromium: process.env.QUARVEL_CHROMIUM || "/usr/bin/chromium",
};

const children = new Set();
function stopChildren() {
  for (const child of children) {
    try {
      child.kill("SIGTERM");
    } catch (e) {
      // gone already
    }
  }
}
process.on("exit", stopChildren);
for (const signal of ["SIGINT", "SIGTERM"])
  process.on(signal, () => {
    stopChildren();
    process.exit(130);
  });

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`Timed out after ${ms} ms: ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// Starts a program whose first line on standard output says where it listens; resolves with
// {proc, first, stderr()}.
function startListening(program, args, what, { stdin = "ignore", cwd } = {}) {
  const proc = spawn(program, args, { stdio: [stdin, "pipe", "pipe"], cwd });
  children.add(proc);
  let stderr = "";
  proc.stderr.on("data", (d) => {
    stderr += d.toString();
    if (stderr.length > 200000) stderr = stderr.slice(-100000);
  });
  proc.on("exit", () => children.delete(proc));
  const lines = readline.createInterface({ input: proc.stdout });
  const first = new Promise((resolve, reject) => {
    lines.once("line", resolve);
    proc.once("exit", (code) => reject(new Error(`${what} ended (${code}) before it listened: ${stderr}`)));
  });
  lines.on("line", () => {}); // keep reading, so the pipe never fills
  return withTimeout(first, 10000, `${what} to listen`).then((line) => ({ proc, first: line.trim(), stderr: () => stderr }));
}

// A hub simulator on a free loopback port, with its control lines open ("route 3 7").
// The hub simulator on a free port of loopback, or on the one given (a hub that restarts where it
// was); stop() resolves once it has exited.
export async function startHubsim(args = [], listenPort = 0) {
  const { proc, first, stderr } = await startListening(env.hubsim, ["--listen", `127.0.0.1:${listenPort}`, ...args], "the hub simulator", { stdin: "pipe" });
  const port = parseInt(first.split(":").pop(), 10);
  if (!(port > 0)) throw new Error(`The hub simulator's first line is not a port: ${first}`);
  return {
    proc,
    port,
    stderr,
    control(line) {
      proc.stdin.write(line + "\n");
    },
    stop() {
      return new Promise((resolve) => {
        if (proc.exitCode !== null || proc.signalCode !== null) return resolve();
        proc.once("exit", resolve);
        proc.kill("SIGTERM");
      });
    },
  };
}

// quarvel-cli as another client of the hub at that port ("lock 9"); resolves with its output.
export function cli(port, ...args) {
  return run(env.cli, ["--hub", `127.0.0.1:${port}`, ...args]);
}

function run(program, args, input) {
  const result = spawnSync(program, args, { input, encoding: "utf8", timeout: 30000 });
  if (result.status !== 0) throw new Error(`${program} ${args.join(" ")} failed (${result.status}): ${result.stderr}`);
  return result.stdout;
}

// quarvel-server in a fresh folder, with the hubs ({name: port}) and users
// ([{name, role, password, outputs}]). Resolves with {url, dir, config, stop(), restart()}.
export async function startServer({ hubs, users }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "quarvel-web-"));
  const config = path.join(dir, "server.ini");
  const writeConfig = (listen) => {
    let text = `[server]\nlisten=${listen}\nusers=users.ini\nsalvos=salvos\n`;
    for (const [name, port] of Object.entries(hubs)) text += `[hub/${name}]\naddress=127.0.0.1:${port}\n`;
    fs.writeFileSync(config, text);
  };
  writeConfig("127.0.0.1:0");
  fs.mkdirSync(path.join(dir, "salvos"));
  for (const user of users) {
    const args = ["--config", config, "--add-user", user.name, "--role", user.role];
    if (user.outputs) args.push("--outputs", user.outputs);
    run(env.server, args, user.password + "\n");
  }
  const server = { dir, config };
  const launch = async () => {
    const started = await startListening(env.server, ["--config", config], "quarvel-server", { cwd: dir });
    server.proc = started.proc;
    server.stderr = started.stderr;
    server.url = started.first;
    if (!/^https?:\/\//.test(server.url)) throw new Error(`quarvel-server's first line is not its address: ${server.url}`);
  };
  await launch();
  // A restart listens on the same port, so that the page finds the server where it left it.
  server.restart = async () => {
    writeConfig(new URL(server.url).host);
    await launch();
  };
  server.stop = () =>
    new Promise((resolve) => {
      if (server.proc.exitCode !== null) return resolve();
      server.proc.once("exit", resolve);
      server.proc.kill("SIGTERM");
    });
  return server;
}

// The hub's state as the server gives it, read with a bearer token of its own login.
export async function serverJson(server, method, apiPath, { token, body } = {}) {
  const headers = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const response = await fetch(server.url + "/api/v1" + apiPath, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await response.text();
  return { status: response.status, json: text ? JSON.parse(text) : {} };
}

export async function loginToken(server, user, password) {
  const answer = await serverJson(server, "POST", "/login", { body: { user, password } });
  if (answer.status !== 200) throw new Error(`Login of ${user} failed: ${answer.status} ${JSON.stringify(answer.json)}`);
  return answer.json.token;
}

export async function launchBrowser() {
  const require = createRequire(path.join(env.modules, "package.json"));
  const puppeteer = require("puppeteer-core");
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "quarvel-chromium-"));
  return puppeteer.launch({
    executablePath: env.chromium,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      `--user-data-dir=${profile}`,
    ],
    protocolTimeout: 30000,
  });
}

// A page in a context of its own (its own cookies), at a viewport size, with what the page
// logs to its console and its uncaught errors collected.
export async function newPage(browser, width, height) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width, height, deviceScaleFactor: 1 });
  page.problems = [];
  page.on("pageerror", (e) => page.problems.push(`page error: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error") page.problems.push(`console: ${m.text()}`);
  });
  return page;
}

let shotCount = 0;
// Keeps a screenshot of the page as NN-name.png in the screenshots folder; resolves with its PNG bytes.
export async function screenshot(page, name) {
  fs.mkdirSync(env.shots, { recursive: true });
  shotCount++;
  const file = path.join(env.shots, `${String(shotCount).padStart(2, "0")}-${name}.png`);
  return page.screenshot({ path: file });
}

export async function logIn(page, server, user, password, hash = "") {
  await page.goto(server.url + "/" + hash, { waitUntil: "domcontentloaded" });
  await page.waitForSelector("#login-user", { visible: true, timeout: 5000 });
  await page.type("#login-user", user);
  await page.type("#login-password", password);
  await page.click("#login-submit");
}

// Waits until fn (run in the page) returns a true value; the text says what was awaited.
export async function waitInPage(page, fn, arg, ms, what) {
  try {
    return await page.waitForFunction(fn, { timeout: ms, polling: "raf" }, arg);
  } catch (e) {
    const status = await page.$eval("#status-line", (el) => el.textContent).catch(() => "");
    throw new Error(`Timed out after ${ms} ms: ${what} (status line: "${status}")`);
  }
}

export async function openHub(page, name) {
  await waitInPage(page, (n) => {
    const q = window.__quarvel;
    return q && q.state.hubName === n && q.model && q.model.loaded && !document.getElementById("hub-view").hidden;
  }, name, 5000, `the hub ${name} to open`);
}

// The colours of points of a screenshot (PNG bytes): [[r, g, b], ...]. Decoded in a blank page
// of the same browser (the panel's own page allows no data: images).
const decoders = new WeakMap();
export async function pixelsAt(page, png, points) {
  const browser = page.browser();
  if (!decoders.has(browser)) decoders.set(browser, await browser.newPage());
  return decoders.get(browser).evaluate(async (b64, pts) => {
    const image = new Image();
    image.src = "data:image/png;base64," + b64;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const ctx = canvas.getContext("2d");
    ctx.drawImage(image, 0, 0);
    return pts.map(([x, y]) => Array.from(ctx.getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3)));
  }, Buffer.from(png).toString("base64"), points);
}

// A CSS colour ("#34be54") as [r, g, b].
export function rgb(hex) {
  const h = hex.replace("#", "");
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
}

export function near(a, b, tolerance = 10) {
  return a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
}
