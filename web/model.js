// One hub's state as the server reports it, and what this page asked of it. Nothing here is
// guessed: routes, labels and locks change only through the server's state or the hub's change
// records; pending, refused and staged routes are this page's own requests, kept apart.
//
// Ports are identified by the hub's zero-based port number ("port"); operators see "number"
// (from 1). Columns of the matrix are outputs (destinations), rows are inputs (sources).

export const LOCK_WORDS = {
  unlocked: "unlocked",
  locked_by_this_client: "locked through this server",
  locked_by_another_client: "locked by another client",
};

// "3 Camera 3": a port as operators name it.
export function portName(port) {
  if (!port) return "nothing";
  return port.label ? `${port.number} ${port.label}` : `${port.number}`;
}

// A port reference from the server ({number, port, label}, a bare operator number, or null) as
// the hub's zero-based port number; null for none.
function portOf(ref) {
  if (ref === null || ref === undefined) return null;
  if (typeof ref === "number") return ref - 1;
  if (typeof ref === "object") {
    if (typeof ref.port === "number") return ref.port;
    if (typeof ref.number === "number") return ref.number - 1;
  }
  return null;
}

// Whether a port has no card fitted, as the state says it (a port's "card": false, or its
// hardware "status": "None"); ports are fitted unless the state says otherwise.
function withoutCard(entry) {
  return entry.card === false || entry.status === "None" || entry.fitted === false;
}

export class HubModel {
  // level: the level shown ("video", "monitoring", ...); change records of other levels are not
  // applied.
  constructor(name, level = "video") {
    this.name = name;
    this.level = level;
    this.inputs = [];
    this.outputs = [];
    this.inputIndex = new Map(); // port -> index in inputs
    this.outputIndex = new Map();
    this.pending = new Map(); // output port -> input port asked for, not yet reported
    this.refused = new Map(); // output port -> {input, text}
    this.staged = new Map(); // output port -> input port (take mode, salvo preview)
    this.status = {};
    this.loaded = false;
  }

  // Takes the whole state ({status, inputs, outputs} as the server's hub state gives it). What
  // this page asked for stays only where it still means something.
  load(state) {
    const ports = (list) =>
      (Array.isArray(list) ? list : [])
        .map((entry) => ({
          port: portOf(entry),
          number: typeof entry.number === "number" ? entry.number : portOf(entry) + 1,
          label: typeof entry.label === "string" ? entry.label : "",
          noCard: withoutCard(entry),
          route: portOf(entry.route),
          lock: typeof entry.lock === "string" ? entry.lock : "unlocked",
          lockedBy: typeof entry.locked_by === "string" ? entry.locked_by : "",
          protected: entry.protected === true,
        }))
        .filter((p) => p.port !== null && p.port >= 0);
    this.status = state.status || {};
    this.inputs = ports(state.inputs);
    this.outputs = ports(state.outputs);
    this.inputIndex = new Map(this.inputs.map((p, i) => [p.port, i]));
    this.outputIndex = new Map(this.outputs.map((p, i) => [p.port, i]));
    for (const map of [this.pending, this.refused, this.staged])
      for (const output of [...map.keys()]) if (!this.outputIndex.has(output)) map.delete(output);
    for (const [output, input] of [...this.pending])
      if (this.output(output).route === input) this.pending.delete(output);
    this.loaded = true;
  }

  input(port) {
    const i = this.inputIndex.get(port);
    return i === undefined ? null : this.inputs[i];
  }

  output(port) {
    const i = this.outputIndex.get(port);
    return i === undefined ? null : this.outputs[i];
  }

  // Applies one change record from the event stream. Returns {changed, reload, route, lock} where
  // reload asks for the whole state again (ports added, the device gone), route is
  // {output, before, after, asked} for a route that changed (asked: the one this page asked for)
  // and lock {output, before, after} for a lock change.
  apply(change) {
    const result = { changed: false, reload: false, route: null, lock: null };
    if ((change.level || "video") !== this.level) return result;
    const port = portOf(change.port);
    switch (change.change) {
      case "route": {
        const output = this.output(port);
        if (!output) return { ...result, reload: true };
        const before = output.route;
        output.route = portOf(change.after);
        // asked: the route this page asked for, now reported (the request is settled by it).
        const asked = this.pending.get(port) === output.route;
        if (asked) this.pending.delete(port);
        if (before !== output.route) {
          // A route that moved takes away an old refusal's cross.
          this.refused.delete(port);
          result.route = { output: port, before, after: output.route, asked };
        }
        result.changed = true;
        break;
      }
      case "lock": {
        const output = this.output(port);
        if (!output) return { ...result, reload: true };
        const before = output.lock;
        output.lock = typeof change.after === "string" ? change.after : "unlocked";
        output.lockedBy = typeof change.by === "string" ? change.by : "";
        result.lock = { output: port, before, after: output.lock };
        result.changed = true;
        break;
      }
      case "input_label":
      case "output_label": {
        const entry = change.change === "input_label" ? this.input(port) : this.output(port);
        if (!entry) return { ...result, reload: true };
        entry.label = typeof change.after === "string" ? change.after : "";
        result.changed = true;
        break;
      }
      case "input_status":
      case "output_status": {
        const entry = change.change === "input_status" ? this.input(port) : this.output(port);
        if (!entry) return { ...result, reload: true };
        entry.noCard = change.after === "None";
        result.changed = true;
        break;
      }
      case "protected": {
        const output = this.output(port);
        if (!output) return { ...result, reload: true };
        output.protected = change.after === true || change.after === "true";
        result.changed = true;
        break;
      }
      case "input_added":
      case "output_added":
      case "device_cleared":
        result.reload = true;
        break;
      default:
        break; // device properties and the like: nothing drawn depends on them
    }
    return result;
  }
}

// Output ranges as operators write them ("1-16,33"; empty: every output).
export function parseRanges(text) {
  if (!text) return null;
  const ranges = [];
  for (const part of String(text).split(",")) {
    const m = /^\s*(\d+)\s*(?:-\s*(\d+)\s*)?$/.exec(part);
    if (!m) continue;
    const first = parseInt(m[1], 10);
    ranges.push([first, m[2] ? parseInt(m[2], 10) : first]);
  }
  return ranges;
}

// What the logged-in user may do, and why not.
export class Rights {
  constructor(principal) {
    this.user = principal.user || "";
    this.role = principal.role || "viewer";
    this.outputsText = principal.outputs || "";
    this.ranges = parseRanges(this.outputsText);
  }

  // Why this user may not change the output (operator number); "" when it may.
  changeRefusal(number) {
    if (this.role === "viewer") return `You are logged in as a viewer (${this.user}): viewers cannot change anything`;
    if (this.role === "admin" || !this.ranges) return "";
    for (const [first, last] of this.ranges) if (number >= first && number <= last) return "";
    return `Output ${number} is outside your outputs (${this.outputsText})`;
  }

  forceRefusal() {
    return this.role === "admin" ? "" : "Only an administrator can force-unlock another client's lock";
  }
}

// Ports matching a find text: a number finds the port with that number, other text a part of
// the label in any letter case.
export function findPorts(ports, text) {
  const wanted = text.trim().toLowerCase();
  if (!wanted) return ports;
  if (/^\d+$/.test(wanted)) {
    const n = parseInt(wanted, 10);
    const exact = ports.filter((p) => p.number === n);
    const rest = ports.filter((p) => p.number !== n && p.label.toLowerCase().includes(wanted));
    return exact.concat(rest);
  }
  return ports.filter((p) => `${p.number} ${p.label}`.toLowerCase().includes(wanted));
}
