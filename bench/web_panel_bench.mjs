// The web panel's figures, measured in the browser (Debian's chromium, headless): a 288 × 288
// simulator making 100 route changes a second behind quarvel-server, a 1920 × 1080 page.
//   web_first_paint: from the login's submit to the first full paint of the matrix (goal < 1 s)
//   web_scroll_fps: frames a second while the matrix scrolls for 5 s, changes still arriving (goal 60)
// Printed as "name: value unit" lines. Run through tests/browser/run.sh BUILD --bench [SIZE CHURN].

import { startHubsim, startServer, launchBrowser, newPage, logIn, serverJson, loginToken, waitInPage } from "../tests/browser/harness.mjs";

const size = parseInt(process.argv[2] || "288", 10);
const churn = parseInt(process.argv[3] || "100", 10);
const SCROLL_MS = 5000;

function print(name, value, unit) {
  console.log(`${name}: ${value} ${unit}`);
}

function percentile(values, p) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))] : 0;
}

const hub = await startHubsim(["--inputs", String(size), "--outputs", String(size), "--churn", String(churn)]);
const server = await startServer({ hubs: { big: hub.port }, users: [{ name: "bench", role: "operator", password: "bench-secret-1" }] });
let browser;
try {
  // The server has the hub's whole state before the page logs in.
  const token = await loginToken(server, "bench", "bench-secret-1");
  const deadline = Date.now() + 15000;
  for (;;) {
    const { json } = await serverJson(server, "GET", "/hubs/big", { token });
    if (Array.isArray(json.outputs) && json.outputs.length === size && json.outputs.every((o) => o.route)) break;
    if (Date.now() > deadline) throw new Error("The server did not get the hub's state within 15 s");
    await new Promise((r) => setTimeout(r, 100));
  }

  browser = await launchBrowser();
  const page = await newPage(browser, 1920, 1080);
  await logIn(page, server, "bench", "bench-secret-1", "#/hub/big");
  await waitInPage(page, () => window.__quarvel && window.__quarvel.state.timing.firstMatrixPaint > 0, null, 10000, "the first paint");
  const timing = await page.evaluate(() => window.__quarvel.state.timing);
  print("web_first_paint", (timing.firstMatrixPaint - timing.loginSubmitted).toFixed(0), "ms");
  print("web_state_loaded", (timing.stateLoaded - timing.loginSubmitted).toFixed(0), "ms");

  const result = await page.evaluate(async (ms) => {
    const q = window.__quarvel;
    const scroll = document.getElementById("matrix-scroll");
    const draws = [];
    const draw = q.matrix.draw.bind(q.matrix);
    q.matrix.draw = () => {
      const t = performance.now();
      draw();
      draws.push(performance.now() - t);
    };
    const changes0 = q.state.changesSeen;
    const maxX = scroll.scrollWidth - scroll.clientWidth;
    const maxY = scroll.scrollHeight - scroll.clientHeight;
    let frames = 0;
    let longest = 0;
    let dx = 23;
    let dy = 37;
    const start = performance.now();
    let last = start;
    await new Promise((resolve) => {
      const step = (now) => {
        frames++;
        longest = Math.max(longest, now - last);
        last = now;
        if (scroll.scrollLeft + dx > maxX || scroll.scrollLeft + dx < 0) dx = -dx;
        if (scroll.scrollTop + dy > maxY || scroll.scrollTop + dy < 0) dy = -dy;
        scroll.scrollLeft += dx;
        scroll.scrollTop += dy;
        if (now - start < ms) requestAnimationFrame(step);
        else resolve();
      };
      requestAnimationFrame(step);
    });
    const seconds = (performance.now() - start) / 1000;
    q.matrix.draw = draw;
    return { fps: frames / seconds, longest, draws, changes: (q.state.changesSeen - changes0) / seconds };
  }, SCROLL_MS);
  print("web_scroll_fps", result.fps.toFixed(1), "fps");
  print("web_scroll_longest_frame", result.longest.toFixed(1), "ms");
  print("web_draw_median", percentile(result.draws, 50).toFixed(2), "ms");
  print("web_draw_p99", percentile(result.draws, 99).toFixed(2), "ms");
  print("web_changes_received", result.changes.toFixed(0), "changes/s");
  if (page.problems.length) console.error(page.problems.join("\n"));
} finally {
  if (browser) await browser.close();
  await server.stop();
  hub.stop();
}
