// The crosspoint matrix on a canvas: outputs (destinations) are columns, inputs (sources) rows,
// with a fixed heading row and column. Only the cells in view are drawn, at the screen's pixel
// density, and every request to draw waits for the next animation frame, so any number of
// changes between two frames costs one drawing.
//
// Marks, never colour alone: a confirmed route is green with a filled square; a route asked for
// and not yet reported is outlined with a dot; a refused or unconfirmed one has a cross; a staged
// one a diamond; a port without a card is hatched; an output's heading carries a padlock with a
// tick (locked through this server) or a cross (locked by another client) on a tint, and a red
// bar when it is protected.

export class MatrixView {
  // hooks: activate(outputPort, inputPort), cursor(outputPort), describe(hit) -> tool tip text,
  // refusal(outputPort) -> why this user may not change it ("" when allowed), painted(full).
  constructor(scroll, size, canvas, hooks) {
    this.scroll = scroll;
    this.size = size;
    this.canvas = canvas;
    this.ctx = canvas.getContext("2d", { alpha: false });
    this.hooks = hooks;
    this.model = null;
    this.colors = {};
    this.frame = 0;
    this.cursor = { col: 0, row: 0 };
    this.hover = null;
    this.flashing = new Map(); // output port -> until (ms)
    this.paints = 0;
    this.lastPaintMs = 0;

    scroll.addEventListener("scroll", () => this.invalidate(), { passive: true });
    new ResizeObserver(() => this.layout()).observe(scroll);
    matchMedia("(resolution: 1dppx)").addEventListener?.("change", () => this.layout());
    canvas.addEventListener("mousemove", (e) => this.mouseMove(e));
    canvas.addEventListener("mouseleave", () => {
      this.hover = null;
      this.invalidate();
    });
    canvas.addEventListener("click", (e) => this.click(e));
    canvas.addEventListener("keydown", (e) => this.key(e));
    canvas.addEventListener("focus", () => this.invalidate());
    canvas.addEventListener("blur", () => this.invalidate());
  }

  setModel(model) {
    this.model = model;
    this.cursor = { col: 0, row: 0 };
    this.scroll.scrollTo(0, 0);
    this.layout();
  }

  // Reads the theme's colours and the text size (rem), then lays out and draws again.
  restyle() {
    const style = getComputedStyle(document.documentElement);
    const names = ["cell-a", "cell-b", "grid-line", "heading-bg", "heading-fg", "routed", "routed-mark",
      "pending", "refused", "staged", "staged-edge", "owned-tint", "owned-mark", "locked-tint",
      "locked-mark", "on-air", "hatch", "cursor", "disabled-tint", "flash", "fg-muted"];
    for (const name of names) this.colors[name] = style.getPropertyValue("--" + name).trim();
    this.layout();
  }

  metrics() {
    const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
    return {
      rem,
      cell: Math.round(1.75 * rem),
      headW: Math.round(11 * rem),
      headH: Math.round(9 * rem),
      font: `${Math.round(0.75 * rem)}px "DejaVu Sans", "Liberation Sans", sans-serif`,
    };
  }

  layout() {
    if (!this.model) return;
    const m = (this.m = this.metrics());
    const w = m.headW + this.model.outputs.length * m.cell;
    const h = m.headH + this.model.inputs.length * m.cell;
    this.size.style.width = w + "px";
    this.size.style.height = h + "px";
    const viewW = Math.min(this.scroll.clientWidth, w);
    const viewH = Math.min(this.scroll.clientHeight, h);
    const dpr = window.devicePixelRatio || 1;
    this.dpr = dpr;
    this.viewW = viewW;
    this.viewH = viewH;
    this.canvas.style.width = viewW + "px";
    this.canvas.style.height = viewH + "px";
    const pw = Math.max(1, Math.round(viewW * dpr));
    const ph = Math.max(1, Math.round(viewH * dpr));
    if (this.canvas.width !== pw || this.canvas.height !== ph) {
      this.canvas.width = pw;
      this.canvas.height = ph;
    }
    this.invalidate();
  }

  // Draws at the next animation frame; any number of calls before it make one drawing.
  invalidate() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.draw();
    });
  }

  // The columns and rows in view: first and last index.
  visible() {
    const m = this.m;
    const x = this.scroll.scrollLeft;
    const y = this.scroll.scrollTop;
    const nc = this.model.outputs.length;
    const nr = this.model.inputs.length;
    return {
      c0: Math.max(0, Math.floor(x / m.cell)),
      c1: Math.min(nc - 1, Math.floor((x + this.viewW - m.headW) / m.cell)),
      r0: Math.max(0, Math.floor(y / m.cell)),
      r1: Math.min(nr - 1, Math.floor((y + this.viewH - m.headH) / m.cell)),
      x,
      y,
    };
  }

  draw() {
    const model = this.model;
    if (!model || !this.m) return;
    const started = performance.now();
    const ctx = this.ctx;
    const m = this.m;
    const c = this.colors;
    const v = this.visible();
    const cell = m.cell;
    const colX = (col) => m.headW + col * cell - v.x;
    const rowY = (row) => m.headH + row * cell - v.y;
    ctx.setTransform(this.dpr, 0, 0, this.dpr, 0, 0);

    ctx.fillStyle = c["cell-a"];
    ctx.fillRect(0, 0, this.viewW, this.viewH);

    // The cells: a checkerboard of two tones, then the hatching of ports without cards.
    ctx.fillStyle = c["cell-b"];
    for (let r = v.r0; r <= v.r1; r++)
      for (let col = v.c0 + ((v.c0 + r + 1) & 1); col <= v.c1; col += 2) ctx.fillRect(colX(col), rowY(r), cell, cell);
    this.hatchAbsent(v, colX, rowY);

    // Outputs this user may not change are dimmed (for an operator; a viewer changes nothing).
    ctx.fillStyle = c["disabled-tint"];
    if (this.hooks.dimmed)
      for (let col = v.c0; col <= v.c1; col++)
        if (this.hooks.dimmed(model.outputs[col].port)) ctx.fillRect(colX(col), m.headH, cell, this.viewH - m.headH);

    // Grid lines.
    ctx.strokeStyle = c["grid-line"];
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (let col = v.c0; col <= v.c1 + 1; col++) {
      const x = Math.round(colX(col)) + 0.5;
      ctx.moveTo(x, m.headH);
      ctx.lineTo(x, this.viewH);
    }
    for (let r = v.r0; r <= v.r1 + 1; r++) {
      const y = Math.round(rowY(r)) + 0.5;
      ctx.moveTo(m.headW, y);
      ctx.lineTo(this.viewW, y);
    }
    ctx.stroke();

    // The marks: at most a few per column, so this loop is over columns only.
    for (let col = v.c0; col <= v.c1; col++) {
      const output = model.outputs[col];
      const x = colX(col);
      const mark = (port, paint) => {
        const row = model.inputIndex.get(port);
        if (row === undefined || row < v.r0 || row > v.r1) return;
        paint(x, rowY(row), cell);
      };
      if (output.route !== null) mark(output.route, (x, y, s) => this.routedMark(x, y, s));
      if (model.staged.has(output.port)) mark(model.staged.get(output.port), (x, y, s) => this.stagedMark(x, y, s));
      if (model.pending.has(output.port)) mark(model.pending.get(output.port), (x, y, s) => this.pendingMark(x, y, s));
      if (model.refused.has(output.port)) mark(model.refused.get(output.port).input, (x, y, s) => this.refusedMark(x, y, s));
    }

    // The keyboard cursor (while the matrix has the focus) and the hovered crosspoint.
    const focused = document.activeElement === this.canvas;
    if (focused) this.outline(colX(this.cursor.col), rowY(this.cursor.row), cell, c.cursor, 3);
    if (this.hover && this.hover.kind === "cell") this.outline(colX(this.hover.col), rowY(this.hover.row), cell, c.cursor, 1.5);

    this.drawHeadings(v, colX, rowY, focused);
    this.paints++;
    this.lastPaintMs = performance.now() - started;
    if (this.hooks.painted) this.hooks.painted(v);
  }

  hatchAbsent(v, colX, rowY) {
    const model = this.model;
    const ctx = this.ctx;
    const m = this.m;
    const rects = [];
    for (let col = v.c0; col <= v.c1; col++)
      if (model.outputs[col].noCard) rects.push([colX(col), Math.max(m.headH, rowY(v.r0)), m.cell, (v.r1 - v.r0 + 1) * m.cell]);
    for (let r = v.r0; r <= v.r1; r++)
      if (model.inputs[r].noCard) rects.push([Math.max(m.headW, colX(v.c0)), rowY(r), (v.c1 - v.c0 + 1) * m.cell, m.cell]);
    if (!rects.length) return;
    ctx.save();
    ctx.beginPath();
    for (const [x, y, w, h] of rects) ctx.rect(x, y, w, h);
    ctx.clip();
    ctx.strokeStyle = this.colors.hatch;
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    const step = Math.max(5, Math.round(m.cell / 4));
    // Lines at 45° across the whole view, anchored to the content so they scroll with it.
    const off = (v.x + v.y) % step;
    for (let d = -this.viewH - off; d < this.viewW; d += step) {
      ctx.moveTo(d, this.viewH);
      ctx.lineTo(d + this.viewH, 0);
    }
    ctx.stroke();
    ctx.restore();
  }

  routedMark(x, y, s) {
    const ctx = this.ctx;
    ctx.fillStyle = this.colors.routed;
    ctx.fillRect(x + 1, y + 1, s - 1, s - 1);
    const q = Math.round(s * 0.36);
    ctx.fillStyle = this.colors["routed-mark"];
    ctx.fillRect(x + (s - q) / 2 + 0.5, y + (s - q) / 2 + 0.5, q, q);
  }

  pendingMark(x, y, s) {
    const ctx = this.ctx;
    this.outline(x, y, s, this.colors.pending, 2.5);
    ctx.fillStyle = this.colors.pending;
    ctx.beginPath();
    ctx.arc(x + s / 2 + 0.5, y + s / 2 + 0.5, s * 0.14, 0, Math.PI * 2);
    ctx.fill();
  }

  stagedMark(x, y, s) {
    const ctx = this.ctx;
    const cx = x + s / 2 + 0.5;
    const cy = y + s / 2 + 0.5;
    const r = s * 0.34;
    ctx.beginPath();
    ctx.moveTo(cx, cy - r);
    ctx.lineTo(cx + r, cy);
    ctx.lineTo(cx, cy + r);
    ctx.lineTo(cx - r, cy);
    ctx.closePath();
    ctx.fillStyle = this.colors.staged;
    ctx.fill();
    ctx.strokeStyle = this.colors["staged-edge"];
    ctx.lineWidth = 1.5;
    ctx.stroke();
  }

  refusedMark(x, y, s) {
    const ctx = this.ctx;
    const p = s * 0.22;
    ctx.strokeStyle = this.colors.refused;
    ctx.lineWidth = Math.max(2, s * 0.1);
    ctx.lineCap = "round";
    ctx.beginPath();
    ctx.moveTo(x + p, y + p);
    ctx.lineTo(x + s - p, y + s - p);
    ctx.moveTo(x + s - p, y + p);
    ctx.lineTo(x + p, y + s - p);
    ctx.stroke();
    ctx.lineCap = "butt";
  }

  outline(x, y, s, color, width) {
    const ctx = this.ctx;
    ctx.strokeStyle = color;
    ctx.lineWidth = width;
    ctx.strokeRect(x + 1 + width / 2, y + 1 + width / 2, s - 1 - width, s - 1 - width);
  }

  // A padlock: closed, with a tick (ours) or a cross (someone else's).
  padlock(x, y, size, color, owned) {
    const ctx = this.ctx;
    const w = size * 0.7;
    const bodyH = size * 0.55;
    const left = x + (size - w) / 2;
    const top = y + size - bodyH;
    ctx.strokeStyle = color;
    ctx.lineWidth = Math.max(1.5, size * 0.1);
    ctx.beginPath();
    ctx.arc(x + size / 2, top, w * 0.32, Math.PI, 0);
    ctx.stroke();
    ctx.fillStyle = color;
    ctx.fillRect(left, top, w, bodyH);
    ctx.strokeStyle = this.colors["heading-bg"];
    ctx.lineWidth = Math.max(1.5, size * 0.09);
    ctx.beginPath();
    const cx = x + size / 2;
    const cy = top + bodyH / 2;
    const k = bodyH * 0.28;
    if (owned) {
      ctx.moveTo(cx - k, cy);
      ctx.lineTo(cx - k * 0.2, cy + k * 0.8);
      ctx.lineTo(cx + k, cy - k * 0.8);
    } else {
      ctx.moveTo(cx - k, cy - k);
      ctx.lineTo(cx + k, cy + k);
      ctx.moveTo(cx + k, cy - k);
      ctx.lineTo(cx - k, cy + k);
    }
    ctx.stroke();
  }

  fitText(text, width) {
    const ctx = this.ctx;
    if (ctx.measureText(text).width <= width) return text;
    let lo = 0;
    let hi = text.length;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (ctx.measureText(text.slice(0, mid) + "…").width <= width) lo = mid;
      else hi = mid - 1;
    }
    return text.slice(0, lo) + "…";
  }

  drawHeadings(v, colX, rowY, focused) {
    const ctx = this.ctx;
    const m = this.m;
    const c = this.colors;
    const model = this.model;
    const cell = m.cell;
    const now = performance.now();
    const hoverCol = this.hover && this.hover.kind !== "row" ? this.hover.col : -1;
    const hoverRow = this.hover && this.hover.kind !== "col" ? this.hover.row : -1;
    ctx.font = m.font;
    ctx.textBaseline = "middle";

    // Heading row (outputs), text turned to read upwards.
    ctx.fillStyle = c["heading-bg"];
    ctx.fillRect(m.headW, 0, this.viewW - m.headW, m.headH);
    for (let col = v.c0; col <= v.c1; col++) {
      const output = model.outputs[col];
      const x = colX(col);
      const until = this.flashing.get(output.port);
      const flash = until && until > now && Math.floor(now / 500) % 2 === 0;
      let tint = null;
      if (flash) tint = c.flash;
      else if (output.lock === "locked_by_this_client") tint = c["owned-tint"];
      else if (output.lock === "locked_by_another_client") tint = c["locked-tint"];
      if (tint) {
        ctx.fillStyle = tint;
        ctx.fillRect(x, 0, cell, m.headH);
      }
      if (col === hoverCol || (focused && col === this.cursor.col)) {
        ctx.fillStyle = c.cursor;
        ctx.fillRect(x, m.headH - 3, cell, 3);
      }
      if (output.protected) {
        ctx.fillStyle = c["on-air"];
        ctx.fillRect(x + 1, 0, cell - 1, Math.max(5, Math.round(m.rem * 0.45)));
      }
      const lockSize = Math.round(cell * 0.8);
      const hasLock = output.lock !== "unlocked";
      if (hasLock)
        this.padlock(x + (cell - lockSize) / 2, m.headH - lockSize - 5, lockSize,
          output.lock === "locked_by_this_client" ? c["owned-mark"] : c["locked-mark"],
          output.lock === "locked_by_this_client");
      ctx.save();
      ctx.translate(x + cell / 2 + 0.5, m.headH - (hasLock ? lockSize + 9 : 5));
      ctx.rotate(-Math.PI / 2);
      ctx.fillStyle = output.noCard ? c["fg-muted"] : c["heading-fg"];
      const room = m.headH - (hasLock ? lockSize + 14 : 10) - Math.round(m.rem * 0.4);
      ctx.fillText(this.fitText(`${output.number} ${output.label}`, room), 0, 0);
      ctx.restore();
    }

    // Heading column (inputs).
    ctx.fillStyle = c["heading-bg"];
    ctx.fillRect(0, m.headH, m.headW, this.viewH - m.headH);
    for (let r = v.r0; r <= v.r1; r++) {
      const input = model.inputs[r];
      const y = rowY(r);
      if (r === hoverRow || (focused && r === this.cursor.row)) {
        ctx.fillStyle = c.cursor;
        ctx.fillRect(m.headW - 3, y, 3, cell);
      }
      ctx.fillStyle = input.noCard ? c["fg-muted"] : c["heading-fg"];
      ctx.fillText(this.fitText(`${input.number} ${input.label}`, m.headW - 12), 6, y + cell / 2 + 0.5);
    }

    ctx.strokeStyle = c["grid-line"];
    ctx.beginPath();
    ctx.moveTo(m.headW + 0.5, 0);
    ctx.lineTo(m.headW + 0.5, this.viewH);
    ctx.moveTo(0, m.headH + 0.5);
    ctx.lineTo(this.viewW, m.headH + 0.5);
    ctx.stroke();

    ctx.fillStyle = c["heading-bg"];
    ctx.fillRect(0, 0, m.headW, m.headH);
    ctx.fillStyle = c["fg-muted"];
    ctx.fillText("Sources ↓", 6, m.headH - cell / 2);
    ctx.textAlign = "right";
    ctx.fillText("Destinations →", m.headW - 6, cell / 2);
    ctx.textAlign = "left";
  }

  // What is under a point of the canvas (CSS pixels): a cell, an output's heading (col), an
  // input's heading (row) or the corner; null outside the ports.
  hit(x, y) {
    const m = this.m;
    if (!this.model || !m) return null;
    const col = x < m.headW ? -1 : Math.floor((x - m.headW + this.scroll.scrollLeft) / m.cell);
    const row = y < m.headH ? -1 : Math.floor((y - m.headH + this.scroll.scrollTop) / m.cell);
    if (col >= this.model.outputs.length || row >= this.model.inputs.length) return null;
    if (col < 0 && row < 0) return { kind: "corner", col, row };
    if (row < 0) return { kind: "col", col, row };
    if (col < 0) return { kind: "row", col, row };
    return { kind: "cell", col, row };
  }

  eventHit(e) {
    const rect = this.canvas.getBoundingClientRect();
    return this.hit(e.clientX - rect.left, e.clientY - rect.top);
  }

  mouseMove(e) {
    const hit = this.eventHit(e);
    const same = (a, b) => (!a && !b) || (a && b && a.kind === b.kind && a.col === b.col && a.row === b.row);
    if (same(hit, this.hover)) return;
    this.hover = hit;
    this.canvas.title = hit ? this.hooks.describe(hit) : "";
    this.invalidate();
  }

  click(e) {
    const hit = this.eventHit(e);
    if (!hit) return;
    if (hit.col >= 0) this.cursor.col = hit.col;
    if (hit.row >= 0) this.cursor.row = hit.row;
    if (hit.col >= 0) this.hooks.cursor(this.model.outputs[hit.col].port);
    if (hit.kind === "cell") this.hooks.activate(this.model.outputs[hit.col].port, this.model.inputs[hit.row].port);
    this.canvas.title = this.hooks.describe(hit);
    this.invalidate();
  }

  key(e) {
    if (!this.model || !this.model.outputs.length || !this.model.inputs.length) return;
    const page = Math.max(1, Math.floor((this.viewH - this.m.headH) / this.m.cell) - 1);
    const moves = {
      ArrowLeft: [-1, 0],
      ArrowRight: [1, 0],
      ArrowUp: [0, -1],
      ArrowDown: [0, 1],
      PageUp: [0, -page],
      PageDown: [0, page],
    };
    let { col, row } = this.cursor;
    if (moves[e.key]) {
      col += moves[e.key][0];
      row += moves[e.key][1];
    } else if (e.key === "Home") {
      col = 0;
      if (e.ctrlKey) row = 0;
    } else if (e.key === "End") {
      col = this.model.outputs.length - 1;
      if (e.ctrlKey) row = this.model.inputs.length - 1;
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      this.hooks.activate(this.model.outputs[col].port, this.model.inputs[row].port);
      return;
    } else {
      return;
    }
    e.preventDefault();
    this.moveCursor(col, row);
  }

  moveCursor(col, row) {
    col = Math.max(0, Math.min(this.model.outputs.length - 1, col));
    row = Math.max(0, Math.min(this.model.inputs.length - 1, row));
    this.cursor = { col, row };
    this.reveal(col, row);
    this.hooks.cursor(this.model.outputs[col].port);
    this.canvas.title = this.hooks.describe({ kind: "cell", col, row });
    this.invalidate();
  }

  // Scrolls so that the cell is in view.
  reveal(col, row) {
    const m = this.m;
    const s = this.scroll;
    const left = col * m.cell;
    const top = row * m.cell;
    const roomW = this.viewW - m.headW;
    const roomH = this.viewH - m.headH;
    if (left < s.scrollLeft) s.scrollLeft = left;
    else if (left + m.cell > s.scrollLeft + roomW) s.scrollLeft = left + m.cell - roomW;
    if (top < s.scrollTop) s.scrollTop = top;
    else if (top + m.cell > s.scrollTop + roomH) s.scrollTop = top + m.cell - roomH;
  }

  // A cell's rectangle in the page's viewport (CSS pixels), after scrolling it into view.
  cellClientRect(col, row) {
    this.reveal(col, row);
    const rect = this.canvas.getBoundingClientRect();
    const m = this.m;
    return {
      x: rect.left + m.headW + col * m.cell - this.scroll.scrollLeft,
      y: rect.top + m.headH + row * m.cell - this.scroll.scrollTop,
      width: m.cell,
      height: m.cell,
    };
  }

  flash(outputPort, ms) {
    this.flashing.set(outputPort, performance.now() + ms);
    if (this.flashTimer) return;
    const tick = () => {
      const now = performance.now();
      for (const [port, until] of this.flashing) if (until <= now) this.flashing.delete(port);
      this.invalidate();
      this.flashTimer = this.flashing.size ? setTimeout(tick, 250) : 0;
    };
    tick();
  }
}
