// The web panel's model without a browser: the hub state as the server gives it, change records
// applied to it, what this page asked for, the user's rights and finding ports. (web/model.js
// needs no DOM, so node runs it as it is.)

import { test } from "node:test";
import assert from "node:assert/strict";
import { HubModel, Rights, findPorts, parseRanges, portName } from "../../web/model.js";

const port = (n, label) => ({ number: n, port: n - 1, label });

function stateOf(routes, extra = {}) {
  return {
    status: { id: "5D3A91C07E2B" },
    inputs: [port(1, "Camera 1"), port(2, "Camera 2"), port(3, "Camera 3"), { ...port(4, "Spare"), status: "None" }],
    outputs: routes.map((input, k) => ({
      ...port(k + 1, `Out ${k + 1}`),
      route: input === null ? null : port(input, `Camera ${input}`),
      lock: "unlocked",
      ...(extra[k + 1] || {}),
    })),
  };
}

test("the state as the server gives it: ports by the hub's number, routes, locks, ports without cards", () => {
  const model = new HubModel("a");
  model.load(stateOf([1, null, 3], { 2: { lock: "locked_by_another_client" }, 3: { card: false } }));
  assert.equal(model.outputs.length, 3);
  assert.equal(model.output(0).route, 0);
  assert.equal(model.output(1).route, null);
  assert.equal(model.output(1).lock, "locked_by_another_client");
  assert.equal(model.output(2).noCard, true);
  assert.equal(model.input(3).noCard, true, '"status": "None" is a port without a card');
  assert.equal(model.input(0).noCard, false);
  assert.equal(portName(model.input(2)), "3 Camera 3");
});

const routeCases = [
  // [what, asked (pending input or null), refused input or null, change after, pending left, refused left, route reported]
  ["the route asked for is reported", 2, null, 3, false, false, true],
  ["another route is reported while one is asked for", 2, null, 2, true, false, true],
  ["a route change takes away an old refusal", null, 2, 3, false, false, true],
  ["the same route again keeps the refusal", null, 2, 1, false, true, false],
];
for (const [what, asked, refused, after, pendingLeft, refusedLeft, reported] of routeCases) {
  test(`a route change record: ${what}`, () => {
    const model = new HubModel("a");
    model.load(stateOf([1, 1]));
    if (asked !== null) model.pending.set(0, asked);
    if (refused !== null) model.refused.set(0, { input: refused, text: "refused" });
    const result = model.apply({ change: "route", port: port(1, "Out 1"), before: port(1, "Camera 1"), after: port(after, "x") });
    assert.equal(model.output(0).route, after - 1);
    assert.equal(model.pending.has(0), pendingLeft);
    assert.equal(model.refused.has(0), refusedLeft);
    assert.equal(result.route !== null, reported);
    if (reported) assert.deepEqual(result.route, { output: 0, before: 0, after: after - 1, asked: asked === after - 1 });
    assert.equal(model.output(1).route, 0, "other outputs stay");
  });
}

test("lock, label and card records; unknown ports ask for the state again", () => {
  const model = new HubModel("a");
  model.load(stateOf([1, 2]));
  let r = model.apply({ change: "lock", port: port(2, "Out 2"), before: "unlocked", after: "locked_by_this_client" });
  assert.equal(model.output(1).lock, "locked_by_this_client");
  assert.deepEqual(r.lock, { output: 1, before: "unlocked", after: "locked_by_this_client" });
  model.apply({ change: "input_label", port: port(3, "Camera 3"), before: "Camera 3", after: "Crane" });
  assert.equal(model.input(2).label, "Crane");
  model.apply({ change: "output_status", port: port(1, "Out 1"), before: "BNC", after: "None" });
  assert.equal(model.output(0).noCard, true);
  r = model.apply({ change: "route", port: port(9, "Out 9"), before: null, after: port(1, "Camera 1") });
  assert.equal(r.reload, true);
  assert.equal(model.apply({ change: "output_added", port: port(3, "Out 3") }).reload, true);
  assert.equal(model.apply({ change: "device_property", key: "Friendly name", before: "a", after: "b" }).reload, false);
});

test("a new state keeps what was asked only where it still means something", () => {
  const model = new HubModel("a");
  model.load(stateOf([1, 1, 1]));
  model.pending.set(0, 1); // will be reported
  model.pending.set(1, 2); // still waits
  model.pending.set(2, 2); // the output goes away
  model.staged.set(2, 0);
  model.load(stateOf([2, 1]));
  assert.equal(model.pending.has(0), false);
  assert.equal(model.pending.get(1), 2);
  assert.equal(model.pending.has(2), false);
  assert.equal(model.staged.has(2), false);
});

const rightsCases = [
  // [role, outputs, number, allowed]
  ["viewer", "", 1, false],
  ["operator", "", 200, true],
  ["operator", "1-16,33", 16, true],
  ["operator", "1-16,33", 17, false],
  ["operator", "1-16,33", 33, true],
  ["operator", "1-16,33", 34, false],
  ["admin", "1-2", 40, true],
];
for (const [role, outputs, number, allowed] of rightsCases) {
  test(`rights: ${role} with outputs "${outputs}" on output ${number}`, () => {
    const refusal = new Rights({ user: "u", role, outputs }).changeRefusal(number);
    assert.equal(refusal === "", allowed, refusal);
    if (!allowed) assert.match(refusal, role === "viewer" ? /viewer/ : new RegExp(`Output ${number} is outside your outputs \\(${outputs}\\)`));
  });
}

test("output ranges as operators write them", () => {
  assert.equal(parseRanges(""), null);
  assert.deepEqual(parseRanges("1-16, 33"), [[1, 16], [33, 33]]);
});

test("find by number first, then by part of a label in any letter case", () => {
  const ports = [port(1, "Camera 1"), port(3, "Camera 3"), port(13, "Replay 3"), port(12, "Black")];
  assert.deepEqual(findPorts(ports, "3").map((p) => p.number), [3, 13]);
  assert.deepEqual(findPorts(ports, "came").map((p) => p.number), [1, 3]);
  assert.deepEqual(findPorts(ports, "BLACK").map((p) => p.number), [12]);
  assert.deepEqual(findPorts(ports, "  ").length, 4);
});

test("change records of another level are not applied", () => {
  const model = new HubModel("a", "video");
  model.load(stateOf([1]));
  model.apply({ level: "monitoring", change: "route", port: port(1, "Mon 1"), before: null, after: port(3, "Camera 3") });
  assert.equal(model.output(0).route, 0);
  model.apply({ level: "video", change: "route", port: port(1, "Out 1"), before: null, after: port(3, "Camera 3") });
  assert.equal(model.output(0).route, 2);
});
