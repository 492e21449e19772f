// The server's HTTP API and its event stream. Every call goes to this page's own server
// (same origin, session cookie); nothing is fetched from anywhere else. Every failure becomes an
// ApiError with the server's own words ({"error": "..."}) or, when the server could not be
// reached, a text that says so.
//
// What the panel reads of the answers (ports as {"number", "port", "label"}, numbers from 1 in
// requests):
//   POST .../routes   {"routes": [{"output", "input", "outcome"}]}, outcome "confirmed", "refused",
//                     "not_confirmed", "not_sent" or "replaced"; 409 {"error"} naming protected outputs
//   POST .../locks    {"level", "locks": [{"output", "operation": "lock" | "unlock" | "force_unlock"}]}
//                     answered {"locks": [{"output", "outcome"}]}
//   GET  .../salvos   {"salvos": [NAME, ...]}
//   GET  .../salvos/NAME       {"routes": [{"output", "input"}, ...]} (numbers from 1)
//   POST .../salvos/NAME/take  {"crosspoints": [{"output", "input", "outcome"}]}
//   GET  .../history  {"changes": [{"time", "port": "Output 3", "port_label", "change", "before",
//                     "after", "origin"}]}
// and, beyond the dump's shape where a server gives them, a port's "status": "None" (or "card":
// false) for no card, an output's "protected": true and "locked_by"; a change record's "level" and
// "origin" ("alice (web)", "elsewhere").

const BASE = "/api/v1";

export class ApiError extends Error {
  constructor(status, message, body) {
    super(message);
    this.status = status; // 0: the server could not be reached
    this.body = body || {};
  }
}

async function call(method, path, body) {
  const init = { method, credentials: "same-origin", headers: {} };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(BASE + path, init);
  } catch (e) {
    throw new ApiError(0, "The server cannot be reached");
  }
  let data = {};
  const text = await response.text();
  if (text) {
    try {
      data = JSON.parse(text);
    } catch (e) {
      throw new ApiError(response.status, `The server answered ${response.status} with something other than JSON`);
    }
  }
  if (!response.ok) {
    const message = typeof data.error === "string" && data.error ? data.error : `The server answered ${response.status}`;
    throw new ApiError(response.status, message, data);
  }
  return data;
}

const hubPath = (hub) => "/hubs/" + encodeURIComponent(hub);

export const api = {
  login: (user, password) => call("POST", "/login", { user, password }),
  logout: () => call("POST", "/logout"),
  hubs: () => call("GET", "/hubs"),
  hub: (hub) => call("GET", hubPath(hub)),
  // routes: [{output, input}] as operator numbers (from 1).
  routes: (hub, level, routes, confirmProtected) =>
    call("POST", hubPath(hub) + "/routes", {
      level,
      routes,
      ...(confirmProtected ? { confirm_protected: true } : {}),
    }),
  // action: "lock", "unlock" or "force_unlock".
  lock: (hub, level, output, action) =>
    call("POST", hubPath(hub) + "/locks", { level, locks: [{ output, operation: action }] }),
  salvos: (hub) => call("GET", hubPath(hub) + "/salvos"),
  salvo: (hub, name) => call("GET", hubPath(hub) + "/salvos/" + encodeURIComponent(name)),
  takeSalvo: (hub, salvo, confirmProtected) =>
    call("POST", hubPath(hub) + "/salvos/" + encodeURIComponent(salvo) + "/take",
      confirmProtected ? { confirm_protected: true } : {}),
  history: (hub, limit) => call("GET", hubPath(hub) + "/history?limit=" + limit),
};

// The event stream: one WebSocket to /api/v1/events, opened again after a loss with a growing
// pause (at most 5 s). onState(true/false) says whether the stream is up; onMessage gets each
// message as an object; onRefused(status, reason) when the server turns the stream away (the
// session ended: 401).
export class EventStream {
  constructor({ onMessage, onState, onRefused }) {
    this.onMessage = onMessage;
    this.onState = onState;
    this.onRefused = onRefused;
    this.socket = null;
    this.retryMs = 250;
    this.timer = 0;
    this.stopped = true;
    this.up = false;
  }

  start() {
    this.stopped = false;
    this.open();
  }

  stop() {
    this.stopped = true;
    clearTimeout(this.timer);
    if (this.socket) {
      const socket = this.socket;
      this.socket = null;
      socket.onclose = null;
      socket.close();
    }
    this.up = false;
  }

  open() {
    if (this.stopped) return;
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    const socket = new WebSocket(`${scheme}//${location.host}${BASE}/events`);
    this.socket = socket;
    socket.onopen = () => {
      this.retryMs = 250;
    };
    socket.onmessage = (event) => {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch (e) {
        return; // not ours to guess at
      }
      if (message.type === "welcome" && !this.up) {
        this.up = true;
        this.onState(true);
      }
      this.onMessage(message);
    };
    socket.onclose = (event) => {
      if (this.socket !== socket) return;
      this.socket = null;
      const status = parseInt(String(event.reason || "").slice(0, 3), 10);
      if (status === 401 || status === 403) {
        this.up = false;
        this.stopped = true;
        this.onRefused(status, event.reason.slice(4));
        return;
      }
      if (this.up) {
        this.up = false;
        this.onState(false);
      } else if (this.retryMs >= 1000) {
        this.onState(false); // never came up: say so once the retries grow
      }
      this.timer = setTimeout(() => this.open(), this.retryMs);
      this.retryMs = Math.min(this.retryMs * 2, 5000);
    };
  }
}
