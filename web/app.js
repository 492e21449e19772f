// The web panel's composition: login, the hub list, and one hub's view (matrix or
// destination-then-source panel, take mode, salvos, history, locks, protected outputs), kept live
// by the server's event stream. What is shown comes from the server; every refusal is said in the
// status line in words.

import { api, ApiError, EventStream } from "./api.js";
import { HubModel, Rights, portName, findPorts, LOCK_WORDS } from "./model.js";
import { MatrixView } from "./matrix.js";
import { DestSourcePanel } from "./panel.js";

const $ = (id) => document.getElementById(id);
const NARROW = matchMedia("(max-width: 799.98px)");
const PRINCIPAL_KEY = "quarvel.principal";
const THEME_KEY = "quarvel.theme";
const VIEW_KEY = "quarvel.view";
const HISTORY_LIMIT = 500;
const WARNING_MS = 10000;

const state = {
  principal: null,
  rights: null,
  hubs: [],
  hubName: null,
  level: "video",
  model: null,
  takeMode: false,
  selected: null, // output port in the destination bar
  view: null, // "matrix" or "panel"; null: by the screen's width
  history: [],
  salvos: [],
  preview: null,
  warning: null, // {output, before}
  online: false,
  lost: false, // the event stream was up and is lost
  lastSeq: null, // the open hub's latest event message number
  stateBuffers: new Set(), // changes that arrive while the state is read
  rereading: false,
  messages: [],
  changesSeen: 0, // change records received for the open hub (the bench reads it)
  timing: { loginSubmitted: 0, stateLoaded: 0, firstMatrixPaint: 0 },
};

// ------------------------------------------------------------------ status line and texts

function say(text, bad = false) {
  const line = $("status-line");
  line.textContent = text;
  line.classList.toggle("bad", bad);
  state.messages.push({ text, bad, at: performance.now() });
  if (state.messages.length > 200) state.messages.shift();
}

function routeText(outputPort, inputPort) {
  const m = state.model;
  return `${portName(m.input(inputPort))} → ${portName(m.output(outputPort))}`;
}

const OUTCOME_TEXT = {
  confirmed: (t) => `${t}: confirmed by the hub`,
  refused: (t) => `The hub refused ${t}`,
  not_confirmed: (t) => `The hub did not confirm ${t}`,
  not_sent: (t) => `${t} was not sent: the server has no link to the hub`,
  replaced: (t) => `${t} was replaced by a later request`,
};

function outcomeText(outcome, text) {
  return (OUTCOME_TEXT[outcome] || ((t) => `${t}: ${outcome}`))(text);
}

// ------------------------------------------------------------------ theme

function applyTheme(theme) {
  document.documentElement.dataset.theme = theme;
  $("theme-button").textContent = theme === "dark" ? "Light theme" : "Dark theme";
  matrix.restyle();
}

$("theme-button").addEventListener("click", () => {
  const next = document.documentElement.dataset.theme === "dark" ? "light" : "dark";
  localStorage.setItem(THEME_KEY, next);
  applyTheme(next);
});

// ------------------------------------------------------------------ views

function showView(which) {
  for (const id of ["login-view", "hubs-view", "hub-view"]) $(id).hidden = id !== which;
  $("logout-button").hidden = which === "login-view";
  $("top-user").textContent = state.principal ? `${state.principal.user} (${state.principal.role})` : "";
  $("top-hub").textContent = which === "hub-view" ? state.hubName : "";
}

function showLogin(message) {
  stopEvents();
  state.principal = null;
  sessionStorage.removeItem(PRINCIPAL_KEY);
  showView("login-view");
  $("login-error").textContent = message || "";
  $("login-user").focus();
}

$("login-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  state.timing.loginSubmitted = performance.now();
  state.timing.firstMatrixPaint = 0;
  $("login-submit").disabled = true;
  $("login-error").textContent = "";
  try {
    const answer = await api.login($("login-user").value, $("login-password").value);
    const principal = { user: answer.user, role: answer.role, hubs: answer.hubs, outputs: answer.outputs };
    sessionStorage.setItem(PRINCIPAL_KEY, JSON.stringify(principal));
    $("login-password").value = "";
    await start(principal);
  } catch (err) {
    $("login-error").textContent = err.message;
  } finally {
    $("login-submit").disabled = false;
  }
});

$("logout-button").addEventListener("click", async () => {
  try {
    await api.logout();
  } catch (err) {
    // The session may be gone already; the page forgets it either way.
  }
  location.hash = "";
  showLogin("Logged out.");
});

async function start(principal) {
  state.principal = principal;
  state.rights = new Rights(principal);
  startEvents();
  await route();
}

// Hash routes: "#/" the hub list, "#/hub/NAME" a hub.
window.addEventListener("hashchange", () => {
  if (state.principal) route();
});

async function route() {
  const m = /^#\/hub\/(.+)$/.exec(location.hash);
  if (m) await openHub(decodeURIComponent(m[1]));
  else await openHubList();
}

function handleFailure(err, what) {
  if (err instanceof ApiError && err.status === 401) {
    showLogin(err.message);
    return;
  }
  say(`${what}: ${err.message}`, true);
}

// ------------------------------------------------------------------ the hub list

async function loadHubs() {
  const answer = await api.hubs();
  state.hubs = Array.isArray(answer.hubs) ? answer.hubs : [];
}

function hubWords(hub) {
  const levels = (hub.levels || [])
    .map((l) => (l.inputs !== undefined ? `${l.level} ${l.inputs} × ${l.outputs}` : `${l.level} ${l.outputs}`))
    .join(", ");
  const model = hub.model && !String(hub.state || "").includes(hub.model) ? hub.model : "";
  return [hub.state, model, levels].filter(Boolean).join(" · ");
}

async function openHubList() {
  state.hubName = null;
  state.model = null;
  try {
    await loadHubs();
  } catch (err) {
    handleFailure(err, "The hubs could not be read");
    return;
  }
  showView("hubs-view");
  renderHubList();
  const first = $("hub-list").querySelector("a");
  if (first) first.focus();
}

function renderHubList() {
  const list = $("hub-list");
  list.replaceChildren(
    ...state.hubs.map((hub) => {
      const li = document.createElement("li");
      const a = document.createElement("a");
      a.href = "#/hub/" + encodeURIComponent(hub.name);
      const name = document.createElement("span");
      name.className = "hub-name";
      name.textContent = hub.name;
      const words = document.createElement("span");
      words.className = "hub-words" + (hub.connected === false ? " down" : "");
      words.textContent = hubWords(hub);
      a.append(name, words);
      li.append(a);
      return li;
    }),
  );
  $("hubs-empty").hidden = state.hubs.length > 0;
}

// The hubs' states (their links, in words) read again and shown.
async function refreshHubStates() {
  if (!state.principal || !state.online) return;
  try {
    await loadHubs();
  } catch (err) {
    return;
  }
  if (!$("hubs-view").hidden) renderHubList();
  if (!$("hub-view").hidden) renderHubState();
}

// A link that ends, and one whose hub has described itself again, are read at once from their
// records; what changes without a record (a link attempt that fails) is read every 5 s.
const LINK_CHANGES = new Set(["device_cleared", "dump_ended"]);
setInterval(() => {
  if (!document.hidden) refreshHubStates();
}, 5000);

// ------------------------------------------------------------------ one hub

const matrix = new MatrixView($("matrix-scroll"), $("matrix-size"), $("matrix-canvas"), {
  activate: (output, input) => crosspoint(output, input),
  cursor: (output) => {
    select(output);
    const c = matrix.cursor;
    if (state.model && state.model.outputs[c.col] && state.model.inputs[c.row])
      $("matrix-cursor-text").textContent = describe({ kind: "cell", col: c.col, row: c.row });
  },
  describe: (hit) => describe(hit),
  dimmed: (output) => state.rights.role !== "viewer" && !!changeRefusal(output),
  painted: () => {
    if (!state.timing.firstMatrixPaint && state.model && state.model.loaded) {
      state.timing.firstMatrixPaint = performance.now();
    }
  },
});

const panel = new DestSourcePanel(
  {
    area: $("panel-area"),
    destFind: $("dest-find"),
    srcFind: $("src-find"),
    destList: $("dest-list"),
    srcList: $("src-list"),
    destTitle: $("panel-dest-title"),
    summary: $("panel-summary"),
    take: $("panel-take"),
    back: $("panel-back"),
  },
  {
    take: (output, input) => crosspoint(output, input, true),
    selected: (output) => select(output),
    refusal: (output, input) => routeRefusal(output, input),
    takeLabel: () => (state.takeMode ? "Stage" : "Take"),
  },
);

function hubSummary() {
  return state.hubs.find((h) => h.name === state.hubName) || null;
}

async function openHub(name) {
  const changed = name !== state.hubName;
  state.hubName = name;
  if (changed) {
    state.lastSeq = null;
    state.model = new HubModel(name, state.level);
    state.selected = null;
    state.history = [];
    state.salvos = [];
    state.preview = null;
    hideWarning();
  }
  try {
    const [, current] = await Promise.all([loadHubs(), readState(name)]);
    if (!current) return;
  } catch (err) {
    if (err instanceof ApiError && err.status === 404) {
      say(err.message, true);
      location.hash = "#/";
      return;
    }
    handleFailure(err, `The state of ${name} could not be read`);
    return;
  }
  showView("hub-view");
  renderLevels();
  renderHubState();
  applyViewChoice();
  if (changed) {
    matrix.setModel(state.model);
    panel.setModel(state.model);
  } else {
    matrix.layout(); // the port counts may have changed
  }
  refreshAll();
  loadHistory();
  loadSalvos();
  if (changed) (currentView() === "matrix" ? $("matrix-canvas") : $("dest-find")).focus();
}

// Reads the hub's whole state into the model. Changes that arrive meanwhile are kept and applied
// again, in order, to the state read, which may be older than some of them (a change's "after" is
// absolute, so applying one twice is harmless). False when another hub was opened meanwhile.
async function readState(name) {
  const buffer = [];
  state.stateBuffers.add(buffer);
  try {
    const hub = await api.hub(name);
    if (state.hubName !== name) return false;
    loadState(hub);
    for (const change of buffer) state.model.apply(change);
    return true;
  } finally {
    state.stateBuffers.delete(buffer);
  }
}

// Reads the state again (ports added, the device gone, a message missed), once at a time.
function rereadState() {
  if (state.rereading || !state.hubName) return;
  state.rereading = true;
  const name = state.hubName;
  const model = state.model;
  readState(name)
    .then((current) => {
      if (!current || state.model !== model) return;
      panel.setModel(model);
      matrix.layout();
      refreshAll();
    }, (err) => handleFailure(err, `The state of ${name} could not be read again`))
    .finally(() => {
      state.rereading = false;
    });
}

// The state of the chosen level, as the server gives it: the video level is the state itself;
// another level is read from its "levels" entry when the server sends one.
function loadState(hub) {
  const model = state.model;
  let levelState = hub;
  if (state.level !== "video") {
    const level = hub.levels && hub.levels[state.level];
    levelState = level ? { status: hub.status, inputs: level.inputs || hub.inputs, outputs: level.outputs } : null;
    if (!levelState) {
      say(`The server does not give the ${state.level} level's state; showing video`, true);
      state.level = "video";
      model.level = "video";
      levelState = hub;
    }
  }
  model.load(levelState);
  model.protectedHere = loadProtected();
  for (const output of model.outputs) if (model.protectedHere.has(output.port)) output.protected = true;
  state.timing.stateLoaded = state.timing.stateLoaded || performance.now();
}

function renderLevels() {
  const select = $("level-select");
  const summary = hubSummary();
  const levels = summary && Array.isArray(summary.levels) && summary.levels.length ? summary.levels : [{ level: "video" }];
  select.replaceChildren(
    ...levels.map((l) => {
      const option = document.createElement("option");
      option.value = l.level;
      option.textContent = l.level + (l.outputs !== undefined ? ` (${l.outputs} outputs)` : "");
      return option;
    }),
  );
  select.value = state.level;
}

$("level-select").addEventListener("change", async (e) => {
  state.level = e.target.value;
  state.model = new HubModel(state.hubName, state.level);
  const name = state.hubName;
  state.hubName = null; // opened afresh
  await openHub(name);
});

function renderHubState() {
  const summary = hubSummary();
  const el = $("hub-state");
  if (!summary) {
    el.textContent = "";
    return;
  }
  const status = state.model ? state.model.status : {};
  const id = summary.id || status.id;
  el.textContent = [summary.state, id ? `ID ${id}` : ""].filter(Boolean).join(" · ");
  el.classList.toggle("down", summary.connected === false);
}

// ------------------------------------------------------------------ rights and descriptions

function changeRefusal(outputPort) {
  const output = state.model && state.model.output(outputPort);
  if (!output) return "No such output";
  return state.rights.changeRefusal(output.number);
}

// Why routing onto this output (from that input, when given) is not possible; "" when it is.
function routeRefusal(outputPort, inputPort) {
  const model = state.model;
  const output = model.output(outputPort);
  const byRights = changeRefusal(outputPort);
  if (byRights) return byRights;
  if (output.noCard) return `${portName(output)} has no card fitted`;
  if (inputPort !== null && inputPort !== undefined) {
    const input = model.input(inputPort);
    if (input && input.noCard) return `${portName(input)} has no card fitted`;
  }
  if (output.lock === "locked_by_another_client") return `${portName(output)} is locked by another client`;
  if (!state.online) return "The server connection is lost";
  return "";
}

function describe(hit) {
  const model = state.model;
  if (hit.kind === "col") {
    const output = model.outputs[hit.col];
    return outputWords(output);
  }
  if (hit.kind === "row") return `Source ${portName(model.inputs[hit.row])}` + (model.inputs[hit.row].noCard ? ": no card fitted" : "");
  if (hit.kind !== "cell") return "";
  const output = model.outputs[hit.col];
  const input = model.inputs[hit.row];
  const lines = [`${portName(input)} → ${portName(output)}`];
  if (output.route === input.port) lines.push("Routed: confirmed by the hub");
  if (model.pending.get(output.port) === input.port) lines.push("Asked for: waiting for the hub");
  if (model.staged.get(output.port) === input.port) lines.push("Staged: sent with Take");
  const refused = model.refused.get(output.port);
  if (refused && refused.input === input.port) lines.push(refused.text);
  if (output.protected) lines.push("Protected (on air): asks before switching");
  const why = routeRefusal(output.port, input.port);
  if (why) lines.push("Cannot route: " + why);
  return lines.join("\n");
}

function outputWords(output) {
  const parts = [`Destination ${portName(output)}`, LOCK_WORDS[output.lock] || output.lock];
  if (output.lockedBy) parts.push(`by ${output.lockedBy}`);
  if (output.protected) parts.push("protected (on air)");
  if (output.noCard) parts.push("no card fitted");
  const route = output.route === null ? null : state.model.input(output.route);
  parts.push(`source ${route ? portName(route) : "none"}`);
  return parts.join(", ");
}

// ------------------------------------------------------------------ routing

// A crosspoint chosen (matrix click or Enter, or the panel's Take): in take mode it is staged
// (chosen again: unstaged); otherwise it is sent.
async function crosspoint(outputPort, inputPort, fromPanel = false) {
  const model = state.model;
  if (!model) return;
  const why = routeRefusal(outputPort, inputPort);
  if (why) {
    say(`${why}: nothing sent`, true);
    return;
  }
  if (state.takeMode) {
    if (model.staged.get(outputPort) === inputPort && !fromPanel) model.staged.delete(outputPort);
    else model.staged.set(outputPort, inputPort);
    state.preview = null;
    refreshAll();
    return;
  }
  await sendRoutes([[outputPort, inputPort]]);
}

// Asks before switching protected outputs. Resolves true to go on.
async function confirmProtected(pairs) {
  const model = state.model;
  const onAir = pairs.filter(([o]) => model.output(o) && model.output(o).protected);
  if (!onAir.length) return true;
  const text = onAir.map(([o, i]) => `${portName(model.output(o))} to ${portName(model.input(i))}`).join(", ");
  return confirmDialog(`Protected (on air): switch ${text}?`, "Switch");
}

function confirmDialog(text, okLabel) {
  const dialog = $("confirm-dialog");
  $("confirm-text").textContent = text;
  $("confirm-ok").textContent = okLabel;
  return new Promise((resolve) => {
    dialog.addEventListener("close", () => resolve(dialog.returnValue === "ok"), { once: true });
    dialog.returnValue = "cancel";
    dialog.showModal();
    $("confirm-cancel").focus();
  });
}

// Sends routes as one request and says each outcome; pairs are [outputPort, inputPort].
async function sendRoutes(pairs, { confirmed = false } = {}) {
  const model = state.model;
  const hub = state.hubName;
  if (!confirmed && !(await confirmProtected(pairs))) {
    say("Nothing sent: the switch of a protected output was cancelled");
    return;
  }
  for (const [o, i] of pairs) {
    model.pending.set(o, i);
    model.refused.delete(o);
  }
  refreshAll();
  const body = pairs.map(([o, i]) => ({ output: model.output(o).number, input: model.input(i).number }));
  let answer;
  try {
    answer = await api.routes(hub, state.level, body, confirmed || pairs.some(([o]) => model.output(o).protected));
  } catch (err) {
    for (const [o, i] of pairs) if (model.pending.get(o) === i) model.pending.delete(o);
    refreshAll();
    if (err instanceof ApiError && err.status === 409 && !confirmed) {
      const go = await confirmDialog(`${err.message}. Switch anyway?`, "Switch");
      if (go) await sendRoutes(pairs, { confirmed: true });
      else say("Nothing sent: the switch of a protected output was cancelled");
      return;
    }
    for (const [o, i] of pairs) model.refused.set(o, { input: i, text: `Refused by the server: ${err.message}` });
    handleFailure(err, "The route was not sent");
    refreshAll();
    return;
  }
  if (state.model !== model) return;
  applyOutcomes(pairs, outcomesOf(answer));
}

function outcomesOf(answer) {
  const list = answer.routes || answer.crosspoints || answer.outcomes || answer.results || [];
  return Array.isArray(list) ? list : [];
}

function refOf(ref) {
  if (typeof ref === "number") return ref - 1;
  if (ref && typeof ref.port === "number") return ref.port;
  if (ref && typeof ref.number === "number") return ref.number - 1;
  return null;
}

// Marks each crosspoint by its outcome and says them: one line for one route, a count for more.
function applyOutcomes(pairs, outcomes) {
  const model = state.model;
  const texts = [];
  const counts = {};
  pairs.forEach(([o, i], k) => {
    const found = outcomes.find((r) => refOf(r.output) === o) || outcomes[k];
    const outcome = found ? found.outcome : "not_confirmed";
    counts[outcome] = (counts[outcome] || 0) + 1;
    if (model.pending.get(o) === i) model.pending.delete(o);
    const text = outcomeText(outcome, routeText(o, i));
    if (outcome === "confirmed") {
      // The hub reported it: the server confirms only what the hub sent.
      model.output(o).route = i;
      model.refused.delete(o);
    } else {
      model.refused.set(o, { input: i, text });
      texts.push(text);
    }
    if (outcome === "confirmed" && pairs.length === 1) texts.push(text);
  });
  refreshAll();
  if (pairs.length === 1) say(texts[0], counts.confirmed !== 1);
  else {
    const summary = Object.entries(counts).map(([w, n]) => `${n} ${w.replace("_", " ")}`).join(", ");
    say(`Take: ${summary}` + (texts.length ? ". " + texts.join("; ") : ""), !!texts.length);
  }
}

// ------------------------------------------------------------------ take mode

$("take-mode").addEventListener("click", () => setTakeMode(!state.takeMode));
$("take-button").addEventListener("click", () => take());
$("clear-button").addEventListener("click", () => clearStaged());

function setTakeMode(on) {
  state.takeMode = on;
  if (!on) clearStaged(true);
  refreshAll();
}

function clearStaged(quiet) {
  if (!state.model) return;
  const n = state.model.staged.size;
  state.model.staged.clear();
  state.preview = null;
  if (n && !quiet) say(`${n} staged route${n === 1 ? "" : "s"} cleared`);
  refreshAll();
}

async function take() {
  const model = state.model;
  const pairs = [...model.staged];
  if (!pairs.length) return;
  model.staged.clear();
  refreshAll();
  await sendRoutes(pairs);
}

document.addEventListener("keydown", (e) => {
  if (e.target.matches("input, select, textarea") || $("confirm-dialog").open) return;
  if (e.key === "Escape" && state.model && state.model.staged.size) {
    e.preventDefault();
    clearStaged();
  }
});

// ------------------------------------------------------------------ destination bar, locks, protection

function select(outputPort) {
  state.selected = outputPort;
  panel.select(outputPort);
  renderDestBar();
}

function renderDestBar() {
  const model = state.model;
  const output = model && state.selected !== null ? model.output(state.selected) : null;
  // The bar is always there, so that choosing a destination never moves the matrix under the
  // pointer.
  $("dest-bar").hidden = !model;
  if (!output) {
    $("dest-name").textContent = "No destination chosen";
    $("dest-route").textContent = "Click an output's heading, or move the cursor onto its column";
    $("dest-lock").textContent = "";
    for (const id of ["dest-lock-button", "dest-unlock-button", "dest-force-button", "dest-protect-button"]) {
      $(id).disabled = true;
      $(id).title = "Choose a destination first";
    }
    return;
  }
  const route = output.route === null ? null : model.input(output.route);
  $("dest-name").textContent = portName(output);
  $("dest-route").textContent = "← " + (route ? portName(route) : "no route");
  const lock = $("dest-lock");
  lock.textContent = (LOCK_WORDS[output.lock] || output.lock) + (output.lockedBy ? ` (${output.lockedBy})` : "");
  lock.classList.toggle("owned", output.lock === "locked_by_this_client");
  lock.classList.toggle("locked", output.lock === "locked_by_another_client");
  const rights = changeRefusal(output.port) || (state.online ? "" : "The server connection is lost");
  const setButton = (id, why, title) => {
    const b = $(id);
    b.disabled = !!why;
    b.title = why || title;
  };
  setButton("dest-lock-button", rights || (output.lock !== "unlocked" ? "It is locked already" : ""), `Lock ${portName(output)}`);
  setButton("dest-unlock-button", rights || (output.lock !== "locked_by_this_client" ? "It is not locked through this server" : ""), `Unlock ${portName(output)}`);
  setButton("dest-force-button", rights || state.rights.forceRefusal() || (output.lock !== "locked_by_another_client" ? "No other client holds its lock" : ""),
    `Force-unlock ${portName(output)}`);
  const protectButton = $("dest-protect-button");
  protectButton.textContent = output.protected ? "Stop protecting" : "Protect";
  const protectWhy = changeRefusal(output.port) ||
    (!model.protectedHere.has(output.port) && output.protected ? "The server protects this output" : "");
  protectButton.disabled = !!protectWhy;
  protectButton.title = protectWhy || (output.protected ? "Switch it without asking first" : "Ask before switching it (on air)");
}

async function lockAction(action) {
  const output = state.model.output(state.selected);
  if (!output) return;
  try {
    const answer = await api.lock(state.hubName, state.level, output.number, action);
    const results = answer.locks || answer.outcomes || [];
    const first = Array.isArray(results) ? results[0] : null;
    const outcome = first && first.outcome ? first.outcome : "confirmed";
    const words = { lock: "Lock", unlock: "Unlock", force_unlock: "Force-unlock" }[action];
    say(outcome === "confirmed" ? `${words} of ${portName(output)}: confirmed by the hub`
      : outcomeText(outcome, `${words} of ${portName(output)}`), outcome !== "confirmed");
  } catch (err) {
    handleFailure(err, `${portName(output)} was not ${action === "lock" ? "locked" : "unlocked"}`);
  }
}

$("dest-lock-button").addEventListener("click", () => lockAction("lock"));
$("dest-unlock-button").addEventListener("click", () => lockAction("unlock"));
$("dest-force-button").addEventListener("click", () => lockAction("force_unlock"));

// Protected outputs marked in this browser, kept per hub (by its ID, else its name).
function protectedKey() {
  const id = state.model && state.model.status && state.model.status.id;
  return "quarvel.protected." + (id || state.hubName) + (state.level === "video" ? "" : "." + state.level);
}

function loadProtected() {
  try {
    return new Set(JSON.parse(localStorage.getItem(protectedKey()) || "[]"));
  } catch (e) {
    return new Set();
  }
}

$("dest-protect-button").addEventListener("click", () => {
  const model = state.model;
  const output = model.output(state.selected);
  if (!output) return;
  if (model.protectedHere.has(output.port)) {
    model.protectedHere.delete(output.port);
    output.protected = false;
  } else {
    model.protectedHere.add(output.port);
    output.protected = true;
  }
  localStorage.setItem(protectedKey(), JSON.stringify([...model.protectedHere]));
  say(output.protected ? `${portName(output)} is protected: switching it asks first` : `${portName(output)} is no longer protected`);
  refreshAll();
});

function warnProtected(outputPort, text, before) {
  state.warning = { output: outputPort, before };
  $("protect-warning-text").textContent = text;
  $("protect-restore").hidden = before === null || before === undefined || !!changeRefusal(outputPort);
  $("protect-warning").hidden = false;
  matrix.flash(outputPort, WARNING_MS);
  clearTimeout(state.warningTimer);
  state.warningTimer = setTimeout(hideWarning, WARNING_MS * 3);
}

function hideWarning() {
  $("protect-warning").hidden = true;
  state.warning = null;
}

$("protect-dismiss").addEventListener("click", hideWarning);
$("protect-restore").addEventListener("click", async () => {
  const w = state.warning;
  hideWarning();
  if (w && state.model) await sendRoutes([[w.output, w.before]], { confirmed: true });
});

// ------------------------------------------------------------------ matrix or panel

$("show-matrix").addEventListener("click", () => chooseView("matrix"));
$("show-panel").addEventListener("click", () => chooseView("panel"));
NARROW.addEventListener("change", () => applyViewChoice());

function chooseView(view) {
  state.view = view;
  sessionStorage.setItem(VIEW_KEY, view);
  applyViewChoice();
}

function currentView() {
  return state.view || (NARROW.matches ? "panel" : "matrix");
}

function applyViewChoice() {
  const view = currentView();
  $("matrix-area").hidden = view !== "matrix";
  $("panel-area").hidden = view !== "panel";
  $("show-matrix").setAttribute("aria-pressed", String(view === "matrix"));
  $("show-panel").setAttribute("aria-pressed", String(view === "panel"));
  panel.setNarrow(NARROW.matches);
  if (view === "matrix") matrix.layout();
  else panel.invalidate();
}

// ------------------------------------------------------------------ drawing everything that shows the model

function refreshAll() {
  if (!state.model || $("hub-view").hidden) return;
  matrix.invalidate();
  panel.invalidate();
  followSide();
  const staged = state.model.staged.size;
  const viewer = state.rights.role === "viewer" ? state.rights.changeRefusal(0) : "";
  const tm = $("take-mode");
  tm.setAttribute("aria-pressed", String(state.takeMode));
  tm.disabled = !!viewer;
  tm.title = viewer || "Stage routes and send them together with Take (Escape clears them)";
  $("take-button").hidden = !state.takeMode && !staged;
  $("clear-button").hidden = !state.takeMode && !staged;
  $("take-button").disabled = !staged || !state.online;
  $("take-button").title = staged ? `Send the ${staged} staged route${staged === 1 ? "" : "s"} as one request` : "Nothing is staged";
  $("take-button").textContent = staged ? `Take ${staged}` : "Take";
  $("clear-button").disabled = !staged;
  renderDestBar();
}

// The side panel follows the hub's changes at most every 250 ms, as the window's History panel
// does: a busy hub changes it far faster than anyone reads it, and each drawing lays out up to 300
// rows. The first change after a quiet spell is drawn at once; what the operator does (a tab, the
// filter) is drawn at once too.
const SIDE_FOLLOW_MS = 250;
let sideFollowTimer = 0;
let sideFollowedAt = -Infinity;
function followSide() {
  if (sideFollowTimer) return;
  const follow = () => {
    sideFollowTimer = 0;
    sideFollowedAt = performance.now();
    scheduleSide();
  };
  const wait = sideFollowedAt + SIDE_FOLLOW_MS - performance.now();
  if (wait <= 0) follow();
  else sideFollowTimer = setTimeout(follow, wait);
}

// ------------------------------------------------------------------ side: salvos, history, locks

const TABS = [["tab-salvos", "salvos-pane"], ["tab-history", "history-pane"], ["tab-locks", "locks-pane"]];
for (const [tab, pane] of TABS)
  $(tab).addEventListener("click", () => {
    for (const [t, p] of TABS) {
      $(t).setAttribute("aria-selected", String(t === tab));
      $(p).hidden = p !== pane;
    }
    scheduleSide();
  });

$("toggle-side").addEventListener("click", () => {
  const side = $("side");
  side.hidden = !side.hidden;
  $("toggle-side").setAttribute("aria-pressed", String(!side.hidden));
  matrix.layout();
  scheduleSide();
});

let sideFrame = 0;
function scheduleSide() {
  if (sideFrame || $("side").hidden) return;
  sideFrame = requestAnimationFrame(() => {
    sideFrame = 0;
    if (!$("history-pane").hidden) renderHistory();
    if (!$("locks-pane").hidden) renderLocks();
    if (!$("salvos-pane").hidden) renderSalvos();
  });
}

async function loadHistory() {
  const hub = state.hubName;
  try {
    const answer = await api.history(hub, HISTORY_LIMIT);
    if (hub !== state.hubName) return;
    const rows = answer.history || answer.changes || [];
    // Newest first, whichever order the server lists them in.
    state.history = (Array.isArray(rows) ? rows : []).slice().sort((a, b) => String(b.time).localeCompare(String(a.time)));
  } catch (err) {
    if (err instanceof ApiError && err.status === 401) return handleFailure(err, "");
    state.historyError = err.message;
  }
  scheduleSide();
}

// A history row's port as {number, label, text}: change records name it as {number, port,
// label}, the server's history as "Output 3" with its "port_label".
function historyPort(row) {
  const p = row.port;
  if (p && typeof p === "object") return { number: p.number, label: p.label || "", text: portName(p) };
  if (typeof p === "string") {
    const m = /(\d+)\s*$/.exec(p);
    const label = typeof row.port_label === "string" ? row.port_label : "";
    return { number: m ? parseInt(m[1], 10) : null, label, text: m ? `${m[1]} ${label}`.trim() : p };
  }
  return { number: null, label: "", text: row.key || "" };
}

function historyPortText(row) {
  return historyPort(row).text;
}

function historyChangeText(row) {
  const show = (v) => (v && typeof v === "object" ? portName(v) : v === null || v === undefined ? "none" : String(v).replaceAll("_", " "));
  const what = { route: "route", lock: "lock", input_label: "label", output_label: "label" }[row.change] ||
    String(row.change || "").replaceAll("_", " ").toLowerCase();
  return `${what}: ${show(row.before)} → ${show(row.after)}`;
}

function renderHistory() {
  const filter = $("history-filter").value.trim().toLowerCase();
  const rows = [];
  for (const row of state.history) {
    if (filter) {
      const p = historyPort(row);
      const matches = /^\d+$/.test(filter) ? p.number === parseInt(filter, 10) : p.text.toLowerCase().includes(filter);
      if (!matches) continue;
    }
    rows.push(row);
    if (rows.length >= 300) break;
  }
  $("history-rows").replaceChildren(
    ...rows.map((row) => {
      const tr = document.createElement("tr");
      const time = String(row.time || "");
      const cells = [time.length >= 19 ? time.slice(11, 19) : time, historyPortText(row), historyChangeText(row),
        row.origin || row.who || ""];
      for (const text of cells) {
        const td = document.createElement("td");
        td.textContent = text;
        tr.append(td);
      }
      tr.title = time;
      return tr;
    }),
  );
  if (!rows.length) {
    const tr = document.createElement("tr");
    const td = document.createElement("td");
    td.colSpan = 4;
    td.textContent = state.historyError ? `The history could not be read: ${state.historyError}` : "No changes yet.";
    tr.append(td);
    $("history-rows").append(tr);
  }
}

$("history-filter").addEventListener("input", () => renderHistory());

function renderLocks() {
  const model = state.model;
  const locked = model.outputs.filter((o) => o.lock !== "unlocked");
  const list = $("lock-list");
  if (!locked.length) {
    const li = document.createElement("li");
    li.textContent = "No output is locked.";
    list.replaceChildren(li);
    return;
  }
  list.replaceChildren(
    ...locked.map((o) => {
      const li = document.createElement("li");
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = `${o.lock === "locked_by_this_client" ? "✓" : "✗"} ${portName(o)}: ${LOCK_WORDS[o.lock] || o.lock}` + (o.lockedBy ? ` (${o.lockedBy})` : "");
      b.title = "Choose it to lock, unlock or force-unlock it";
      b.addEventListener("click", () => {
        select(o.port);
        $("dest-lock-button").focus();
      });
      li.append(b);
      return li;
    }),
  );
}

async function loadSalvos() {
  const hub = state.hubName;
  try {
    const answer = await api.salvos(hub);
    if (hub !== state.hubName) return;
    state.salvos = Array.isArray(answer.salvos) ? answer.salvos : [];
    state.salvoError = "";
  } catch (err) {
    if (err instanceof ApiError && err.status === 401) return handleFailure(err, "");
    state.salvoError = err.message;
  }
  scheduleSide();
}

function salvoName(s) {
  return typeof s === "string" ? s : s.name;
}

function renderSalvos() {
  const list = $("salvo-list");
  if (!state.salvos.length) {
    const li = document.createElement("li");
    li.textContent = state.salvoError ? `The salvos could not be read: ${state.salvoError}` : "No salvos on this server.";
    list.replaceChildren(li);
  } else if (list.dataset.key !== JSON.stringify(state.salvos.map(salvoName))) {
    list.dataset.key = JSON.stringify(state.salvos.map(salvoName));
    list.replaceChildren(
      ...state.salvos.map((s) => {
        const li = document.createElement("li");
        const b = document.createElement("button");
        b.type = "button";
        b.textContent = salvoName(s);
        b.title = "Preview: the crosspoints it would change are staged";
        b.addEventListener("click", () => previewSalvo(s));
        li.append(b);
        return li;
      }),
    );
  }
  const preview = state.preview;
  $("salvo-preview").hidden = !preview;
  if (!preview) return;
  $("salvo-name").textContent = preview.name;
  $("salvo-summary").textContent = preview.summary;
  const viewer = state.rights.role === "viewer" ? state.rights.changeRefusal(0) : "";
  const takeButton = $("salvo-take");
  takeButton.disabled = !!viewer || !state.online || preview.taking;
  takeButton.title = viewer || `Take ${preview.name}: each crosspoint's outcome is listed`;
  $("salvo-outcomes").replaceChildren(
    ...(preview.outcomes || []).map((r) => {
      const li = document.createElement("li");
      li.className = r.outcome;
      const model = state.model;
      const named = (ref, find) => (ref && typeof ref === "object" ? portName(ref) : find(refOf(ref)) ? portName(find(refOf(ref))) : `${ref}`);
      const out = named(r.output, (p) => model.output(p));
      const inp = named(r.input, (p) => model.input(p));
      li.textContent = `${inp} → ${out}: ${String(r.outcome).replaceAll("_", " ")}`;
      return li;
    }),
  );
}

// Stages what the salvo would change (when the server lists its crosspoints) and says how many
// routes change, which outputs another client holds and which crosspoints name ports this hub
// lacks.
async function previewSalvo(salvo) {
  const name = salvoName(salvo);
  let crosspoints = Array.isArray(salvo.routes) ? salvo.routes : Array.isArray(salvo.crosspoints) ? salvo.crosspoints : null;
  if (!crosspoints) {
    // The list names the salvos; their crosspoints are read when one is previewed.
    const hub = state.hubName;
    try {
      const answer = await api.salvo(hub, name);
      if (hub !== state.hubName) return;
      crosspoints = Array.isArray(answer.routes) ? answer.routes : null;
    } catch (err) {
      if (err instanceof ApiError && err.status === 401) return handleFailure(err, "");
      crosspoints = null;
    }
  }
  const model = state.model;
  model.staged.clear();
  let summary;
  if (crosspoints) {
    let change = 0;
    const locked = [];
    const missing = [];
    for (const x of crosspoints) {
      const o = refOf(x.output);
      const i = refOf(x.input);
      const output = model.output(o);
      const input = model.input(i);
      if (!output || !input) {
        missing.push(`${x.input && x.input.number !== undefined ? x.input.number : (i ?? -1) + 1} → ${x.output && x.output.number !== undefined ? x.output.number : (o ?? -1) + 1}`);
        continue;
      }
      if (output.route === i) continue;
      change++;
      model.staged.set(o, i);
      if (output.lock === "locked_by_another_client") locked.push(portName(output));
    }
    summary = `${change} ${change === 1 ? "route changes" : "routes change"}` +
      (locked.length ? `; locked by another client: ${locked.join(", ")}` : "") +
      (missing.length ? `; crosspoints naming ports this hub lacks: ${missing.join(", ")}` : "") + ".";
  } else {
    summary = "The server does not list this salvo's crosspoints; Take applies it as saved.";
  }
  state.preview = { name, summary, outcomes: [] };
  refreshAll();
}

$("salvo-cancel").addEventListener("click", () => {
  state.preview = null;
  state.model.staged.clear();
  refreshAll();
});

$("salvo-take").addEventListener("click", async () => {
  const preview = state.preview;
  const model = state.model;
  if (!preview) return;
  const pairs = [...model.staged];
  if (!(await confirmProtected(pairs))) {
    say("Nothing sent: the switch of a protected output was cancelled");
    return;
  }
  preview.taking = true;
  renderSalvos();
  const onAir = pairs.some(([o]) => model.output(o).protected);
  let answer;
  try {
    answer = await api.takeSalvo(state.hubName, preview.name, onAir);
  } catch (err) {
    if (err instanceof ApiError && err.status === 409 && (await confirmDialog(`${err.message}. Switch anyway?`, "Switch"))) {
      try {
        answer = await api.takeSalvo(state.hubName, preview.name, true);
      } catch (again) {
        err = again;
      }
    }
    if (!answer) {
      preview.taking = false;
      handleFailure(err, `${preview.name} was not taken`);
      renderSalvos();
      return;
    }
  }
  preview.taking = false;
  model.staged.clear();
  preview.outcomes = outcomesOf(answer);
  const bad = preview.outcomes.filter((r) => r.outcome !== "confirmed").length;
  for (const r of preview.outcomes) {
    const o = refOf(r.output);
    const i = refOf(r.input);
    if (!model.output(o)) continue;
    if (r.outcome === "confirmed" && model.input(i)) model.output(o).route = i;
    else if (model.input(i)) model.refused.set(o, { input: i, text: outcomeText(r.outcome, routeText(o, i)) });
  }
  say(`${preview.name}: ${preview.outcomes.length - bad} confirmed` + (bad ? `, ${bad} refused or not confirmed` : ""), !!bad);
  refreshAll();
});

// ------------------------------------------------------------------ the event stream

const events = new EventStream({
  onMessage: (message) => onEvent(message),
  onState: (up) => setOnline(up),
  onRefused: (status, reason) => showLogin(reason || "The session has ended; log in again"),
});

function startEvents() {
  events.stop();
  events.start();
}

function stopEvents() {
  events.stop();
  setOnline(false, true);
}

function setOnline(up, quiet = false) {
  // Only a stream that was up and came back has missed changes; the first one has not.
  const cameBack = up && state.lost;
  if (!up && state.online && !quiet) state.lost = true;
  if (up) state.lost = false;
  state.online = up;
  state.lastSeq = null;
  const banner = $("connection-banner");
  document.body.classList.toggle("offline", !up && !quiet);
  banner.hidden = up || quiet;
  if (!up && !quiet) banner.textContent = "The connection to the server is lost. Trying again…";
  if (cameBack && state.principal) {
    // Whatever happened meanwhile is read again, not pieced together.
    if (state.hubName) {
      rereadState();
      loadHistory();
    } else if (!$("hubs-view").hidden) {
      openHubList();
    }
  }
  if (state.model) refreshAll();
}

function onEvent(message) {
  if (message.type !== "changes") return;
  const changes = Array.isArray(message.changes) ? message.changes : [];
  if (changes.some((change) => LINK_CHANGES.has(change.change))) refreshHubStates();
  if (message.hub !== state.hubName || !state.model) return;
  const model = state.model;
  for (const buffer of state.stateBuffers) buffer.push(...changes);
  // A gap in the hub's message numbers: something was missed, so the state is read again.
  let reload = typeof message.seq === "number" && state.lastSeq !== null && message.seq !== state.lastSeq + 1;
  if (typeof message.seq === "number") state.lastSeq = message.seq;
  if (!model.loaded) return; // the state being read is completed by the buffer
  state.changesSeen += changes.length;
  for (const change of changes) {
    const result = model.apply(change);
    reload ||= result.reload;
    if (change.change === "route" || change.change === "lock" || /label/.test(change.change)) {
      state.history.unshift(change);
    }
    if (result.route) noticeProtected(result.route, change);
    if (result.lock) noticeProtectedLock(result.lock);
  }
  if (state.history.length > 5000) state.history.length = 5000;
  if (reload) rereadState();
  refreshAll();
}

// Whether a route change came from this page: its origin names this user on the web, or it is
// the route this page asked for.
function ours(change, route) {
  const origin = String(change.origin || "");
  if (origin) return origin.startsWith(`${state.principal.user} (web)`);
  return route.asked;
}

function noticeProtected(route, change) {
  const model = state.model;
  const output = model.output(route.output);
  if (!output || !output.protected || ours(change, route)) return;
  const before = route.before === null ? null : model.input(route.before);
  const after = route.after === null ? null : model.input(route.after);
  const text = `${portName(output)} was switched elsewhere: ${before ? portName(before) : "none"} → ${after ? portName(after) : "none"}`;
  warnProtected(route.output, text, route.before);
  say(text, true);
}

function noticeProtectedLock(lock) {
  const output = state.model.output(lock.output);
  if (!output || !output.protected || lock.after !== "locked_by_another_client") return;
  const text = `${portName(output)} was locked by another client`;
  warnProtected(lock.output, text, null);
  say(text, true);
}

// ------------------------------------------------------------------ for the browser tests and the bench

window.__quarvel = {
  get state() {
    return state;
  },
  get model() {
    return state.model;
  },
  matrix,
  panel,
  // A crosspoint's rectangle in the viewport, scrolled into view (ports as the hub numbers them).
  cellRect(outputPort, inputPort) {
    const col = state.model.outputIndex.get(outputPort);
    const row = state.model.inputIndex.get(inputPort);
    return matrix.cellClientRect(col, row);
  },
  colors: () => ({ ...matrix.colors }),
  // Sends routes as a click would once the page's own checks have passed ([[outputPort, inputPort]]).
  sendRoutes: (pairs) => sendRoutes(pairs),
  view: () => currentView(),
  findPorts,
};

// ------------------------------------------------------------------ start

applyTheme(localStorage.getItem(THEME_KEY) === "light" ? "light" : "dark");
state.view = sessionStorage.getItem(VIEW_KEY);
document.fonts && document.fonts.ready.then(() => matrix.restyle());
// The browser's text size changed: cells and labels follow it.
new ResizeObserver(() => matrix.restyle()).observe($("rem-probe"));
$("home-link").addEventListener("click", (e) => {
  e.preventDefault();
  location.hash = "#/";
});

(async () => {
  let principal = null;
  try {
    principal = JSON.parse(sessionStorage.getItem(PRINCIPAL_KEY) || "null");
  } catch (e) {
    principal = null;
  }
  if (!principal) {
    showLogin();
    return;
  }
  await start(principal);
})();
