// The destination-then-source panel: pick a destination, pick a source, Take. Used on screens
// narrower than 800 CSS pixels (one step at a time) or by choice. Each list finds by number or
// label. List items are made once per port list and then only updated, so the focus stays where
// the keyboard put it while changes arrive.

import { findPorts, portName, LOCK_WORDS } from "./model.js";

export class DestSourcePanel {
  // hooks: take(outputPort, inputPort), selected(outputPort), refusal(outputPort) -> "" or why not,
  // takeLabel() -> "Take" or "Stage".
  constructor(elements, hooks) {
    this.el = elements;
    this.hooks = hooks;
    this.model = null;
    this.dest = null;
    this.src = null;
    this.destItems = new Map();
    this.srcItems = new Map();
    this.frame = 0;
    this.narrow = false;
    this.el.destFind.addEventListener("input", () => this.filter());
    this.el.srcFind.addEventListener("input", () => this.filter());
    this.el.back.addEventListener("click", () => this.step("dest"));
    this.el.take.addEventListener("click", () => {
      if (this.dest !== null && this.src !== null) this.hooks.take(this.dest, this.src);
    });
  }

  setModel(model) {
    this.model = model;
    this.dest = null;
    this.src = null;
    this.build();
    this.step("dest");
  }

  setNarrow(narrow) {
    this.narrow = narrow;
    this.el.area.classList.toggle("narrow", narrow);
  }

  step(which) {
    this.el.area.classList.toggle("step-dest", which === "dest");
    this.el.area.classList.toggle("step-src", which === "src");
    this.invalidate();
  }

  build() {
    const make = (list, ports, items, onPick) => {
      list.replaceChildren();
      items.clear();
      for (const port of ports) {
        const li = document.createElement("li");
        const button = document.createElement("button");
        button.type = "button";
        button.dataset.port = String(port.port);
        const name = document.createElement("span");
        const marks = document.createElement("span");
        const sub = document.createElement("span");
        sub.className = "sub";
        button.append(name, marks, sub);
        button.addEventListener("click", () => onPick(port.port));
        li.append(button);
        list.append(li);
        items.set(port.port, { li, button, name, marks, sub });
      }
    };
    make(this.el.destList, this.model.outputs, this.destItems, (port) => this.pickDest(port));
    make(this.el.srcList, this.model.inputs, this.srcItems, (port) => this.pickSrc(port));
    this.filter();
  }

  pickDest(port) {
    this.dest = port;
    this.src = null;
    this.hooks.selected(port);
    this.step("src");
    if (this.narrow) this.el.srcFind.focus();
  }

  pickSrc(port) {
    this.src = port;
    this.invalidate();
  }

  // Selects a destination chosen elsewhere (the matrix's cursor), without moving the focus.
  select(port) {
    if (this.dest === port) return;
    this.dest = port;
    this.src = null;
    this.invalidate();
  }

  filter() {
    if (!this.model) return;
    const show = (ports, text, items) => {
      const keep = new Set(findPorts(ports, text).map((p) => p.port));
      for (const [port, item] of items) item.li.hidden = !keep.has(port);
    };
    show(this.model.outputs, this.el.destFind.value, this.destItems);
    show(this.model.inputs, this.el.srcFind.value, this.srcItems);
  }

  invalidate() {
    if (this.frame || !this.model) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.update();
    });
  }

  update() {
    const model = this.model;
    if (!model || this.el.area.hidden) return;
    if (model.outputs.length !== this.destItems.size || model.inputs.length !== this.srcItems.size) this.build();
    for (const output of model.outputs) {
      const item = this.destItems.get(output.port);
      if (!item) continue;
      setText(item.name, portName(output));
      const marks = [];
      if (output.protected) marks.push(["on-air", "On air"]);
      if (output.lock === "locked_by_this_client") marks.push(["owned", "locked ✓"]);
      if (output.lock === "locked_by_another_client") marks.push(["locked", "locked ✗"]);
      if (output.noCard) marks.push(["nocard", "no card"]);
      setMarks(item.marks, marks);
      const route = output.route === null ? null : model.input(output.route);
      let sub = "← " + (route ? portName(route) : "no route");
      if (model.pending.has(output.port)) sub += " (asked: " + portName(model.input(model.pending.get(output.port))) + ")";
      if (model.staged.has(output.port)) sub += " (staged: " + portName(model.input(model.staged.get(output.port))) + ")";
      setText(item.sub, sub);
      item.button.setAttribute("aria-pressed", String(output.port === this.dest));
      const title = `${portName(output)}: ${LOCK_WORDS[output.lock] || output.lock}` + (output.protected ? ", protected (on air)" : "");
      if (item.button.title !== title) item.button.title = title;
    }
    const dest = this.dest === null ? null : model.output(this.dest);
    for (const input of model.inputs) {
      const item = this.srcItems.get(input.port);
      if (!item) continue;
      setText(item.name, portName(input));
      setMarks(item.marks, input.noCard ? [["nocard", "no card"]] : []);
      const current = dest && dest.route === input.port;
      setText(item.sub, current ? "current" : "");
      item.button.classList.toggle("current", !!current);
      item.button.setAttribute("aria-pressed", String(input.port === this.src));
    }
    this.el.destTitle.textContent = dest ? `1. Destination: ${portName(dest)}` : "1. Destination";
    const src = this.src === null ? null : model.input(this.src);
    const refusal = dest ? this.hooks.refusal(dest.port, src ? src.port : null) : "";
    const take = this.el.take;
    take.textContent = this.hooks.takeLabel();
    if (!dest) {
      this.el.summary.textContent = "Pick a destination.";
      take.disabled = true;
      take.title = "Pick a destination first";
    } else if (!src) {
      this.el.summary.textContent = `${portName(dest)} ← pick a source`;
      take.disabled = true;
      take.title = refusal || "Pick a source first";
    } else {
      this.el.summary.textContent = `${portName(dest)} ← ${portName(src)}`;
      take.disabled = !!refusal;
      take.title = refusal || `Route ${portName(src)} to ${portName(dest)}`;
    }
  }
}

// Writes only what changed: a list of 288 ports updated a hundred times a second stays cheap.
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function setMarks(holder, marks) {
  const key = marks.map((m) => m.join(":")).join("|");
  if (holder.dataset.key === key) return;
  holder.dataset.key = key;
  holder.replaceChildren(
    ...marks.map(([kind, text]) => {
      const span = document.createElement("span");
      span.className = "mark " + kind;
      span.textContent = text;
      return span;
    }),
  );
}
