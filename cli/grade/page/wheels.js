"use strict";
// ---- Colour wheels: lift, gamma and gain of the current RGB stage ----
// A view onto the stage's own tracks, not a second engine: every move is written to the R, G and
// B tracks through the plug-in's update (POST /api/tracks, one step to undo per drag), and the
// wheels are drawn back from the tracks the dialog then holds.
//
// Each wheel's three tracks, as "amounts" w (lift is the negated (lower) track: a negative
// R/G/B(lower) lifts black), split into a level, their mean (the master slider beside the wheel),
// and a colour, what is left: three deltas that sum to zero (the puck). The puck sits on the
// usual vectorscope layout, +Cb to the right and +Cr up (red up-left, yellow left, green down-left,
// cyan down-right, blue right, magenta up-right): pushed toward a hue, it adds that hue's
// BT.601 colour difference to the channels and takes the level change back out, so that part of
// the picture (shadows, mid-tones, highlights) moves toward the hue and keeps its level.
const wheelKinds = [
  { name: "Lift", tracks: [1, 6, 11], sign: -1,
    help: "Lift: the shadows. Writes R/G/B(lower), negated: up (or toward a hue) lifts black (in that hue)." },
  { name: "Gamma", tracks: [3, 8, 13], sign: 1,
    help: "Gamma: the mid-tones. Writes R/G/B(gamm): up (or toward a hue) lifts the mid-tones (in that hue)." },
  { name: "Gain", tracks: [2, 7, 12], sign: 1,
    help: "Gain: the highlights. Writes R/G/B(upper): up (or toward a hue) brightens white (in that hue); down lowers white." },
];
// The puck at the rim: this many track steps of colour (about 100 on the channel it favours most).
const kRim = 80;
// A channel's change for a puck at (u, v), u toward +Cb and v toward +Cr: BT.601's R, G, B for
// that colour difference, less their mean.
const kDifference = [[0, 1.402], [-0.344136, -0.714136], [1.772, 0]];
const kCentred = kDifference.map((row) => row.map((x, k) => x - (kDifference[0][k] + kDifference[1][k] + kDifference[2][k]) / 3));
function puckToDeltas([u, v]) { return kCentred.map(([a, b]) => a * u + b * v); }
// The puck whose deltas these are: the least-squares inverse, exact for three that sum to zero.
function deltasToPuck(d) {
  let aa = 0, ab = 0, bb = 0, ad = 0, bd = 0;
  kCentred.forEach(([a, b], c) => { aa += a * a; ab += a * b; bb += b * b; ad += a * d[c]; bd += b * d[c]; });
  const det = aa * bb - ab * ab;
  return [(bb * ad - ab * bd) / det, (aa * bd - ab * ad) / det];
}
// Whole track steps for three targets, their sum kept to the targets' sum rounded: a puck move
// never changes the level, a master move never changes the colour.
function wholeSteps(targets) {
  const total = Math.round(targets.reduce((a, b) => a + b, 0));
  const steps = targets.map(Math.floor);
  let left = total - steps.reduce((a, b) => a + b, 0);
  const order = targets.map((x, c) => [x - Math.floor(x), c]).sort((a, b) => b[0] - a[0]);
  for (const [, c] of order) if (left-- > 0) steps[c]++;
  return steps;
}
grade.wheelMath = { puckToDeltas, deltasToPuck, wholeSteps, kRim };

const wheels = wheelKinds.map((kind, index) => {
  const box = document.createElement("div");
  box.className = "wheel";
  const title = document.createElement("span");
  title.textContent = kind.name;
  const canvas = document.createElement("canvas");
  canvas.id = "wheel-" + kind.name.toLowerCase();
  canvas.width = canvas.height = 208;
  canvas.tabIndex = 0;
  canvas.setAttribute("role", "application");
  canvas.setAttribute("aria-roledescription", "colour wheel");
  canvas.setAttribute("aria-label", kind.name + " colour wheel");
  canvas.title = kind.help + "\nDrag the puck, or the arrow keys (Shift: larger steps); double-click or Delete: back to the centre.";
  const master = document.createElement("input");
  master.type = "range";
  master.id = "master-" + kind.name.toLowerCase();
  master.min = -256; master.max = 256; master.value = 0;
  master.setAttribute("aria-label", kind.name + " master");
  master.title = kind.name + " master: R, G and B together, up raises. Double-click or Delete: back to 0, the colour kept.";
  const values = document.createElement("output");
  values.id = "wheel-values-" + kind.name.toLowerCase();
  box.append(title, canvas, master, values);
  for (const event of ["pointerenter", "focusin"]) box.addEventListener(event, () => { $("track-help").textContent = kind.help; });
  return { kind, index, box, canvas, master, values, puck: [0, 0], level: 0, pressed: false };
});
const offer = document.createElement("div");
offer.id = "wheels-offer";
offer.hidden = true;
const offerButton = document.createElement("button");
offerButton.type = "button";
offerButton.id = "add-rgb-stage";
offerButton.textContent = "Add an RGB stage";
offerButton.title = "The colour wheels write an RGB stage's tracks: adds an RGB stage at the end of the chain";
offer.append("Colour wheels work on an RGB stage. ", offerButton);
offerButton.addEventListener("click", () => act("POST", "/api/button", { name: "add" }));
$("wheels").append(...wheels.map((w) => w.box));
$("wheels").after(offer);

// The disc, drawn once: each point the colour of its colour difference at mid grey.
const disc = (() => {
  const size = 208, r = 104, image = new ImageData(size, size);
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      const u = (x + 0.5 - r) / r, v = (r - y - 0.5) / r, at = 4 * (y * size + x);
      if (u * u + v * v > 1) continue;
      const cb = 0.3 * u, cr = 0.3 * v, luma = 0.5;
      const rgb = [luma + 1.402 * cr, luma - 0.344136 * cb - 0.714136 * cr, luma + 1.772 * cb];
      rgb.forEach((c, k) => { image.data[at + k] = Math.round(255 * Math.min(1, Math.max(0, c))); });
      image.data[at + 3] = 255;
    }
  return image;
})();
function drawWheel(wheel) {
  const g = wheel.canvas.getContext("2d"), r = 104;
  g.putImageData(disc, 0, 0);
  g.strokeStyle = "rgba(0,0,0,0.45)";
  g.lineWidth = 1;
  g.beginPath(); g.moveTo(r, 8); g.lineTo(r, 200); g.moveTo(8, r); g.lineTo(200, r); g.stroke();
  const [u, v] = wheel.puck, length = Math.hypot(u, v) / kRim, scale = length > 1 ? 1 / length : 1;
  const x = r + (u / kRim) * scale * (r - 6), y = r - (v / kRim) * scale * (r - 6);
  g.strokeStyle = "#000";
  g.beginPath(); g.moveTo(r, r); g.lineTo(x, y); g.stroke();
  g.lineWidth = 3;
  g.strokeStyle = "#fff";
  g.beginPath(); g.arc(x, y, 7, 0, 2 * Math.PI); g.stroke();
  g.lineWidth = 1.5;
  g.strokeStyle = "#000";
  g.beginPath(); g.arc(x, y, 9, 0, 2 * Math.PI); g.stroke();
}

// The wheel drawn back from the dialog's tracks.
function fromTracks(wheel, state) {
  const w = wheel.kind.tracks.map((t) => wheel.kind.sign * state.tracks[t]);
  const level = (w[0] + w[1] + w[2]) / 3;
  wheel.level = level;
  wheel.puck = deltasToPuck(w.map((x) => x - level));
  wheel.master.value = Math.round(level);
  const [red, green, blue] = wheel.kind.tracks.map((t) => state.tracks[t]);
  wheel.values.value = `R${red} G${green} B${blue}`;
  wheel.canvas.setAttribute("aria-valuetext", `level ${Math.round(level)}, red ${red}, green ${green}, blue ${blue}`);
  drawWheel(wheel);
}
// Wheel moves: one request at a time, the latest of each wheel waiting behind it.
let wheelBusy = false;
const wheelNext = [];
grade.wheelLatencies = [];
function sendWheel(wheel, continues) {
  const state = grade.state;
  if (!state || state.model !== 0) return;
  const targets = puckToDeltas(wheel.puck).map((d) => wheel.level + d);
  const moves = wholeSteps(targets).map((w, c) => {
    const track = wheel.kind.tracks[c], [low, high] = state.ranges[track];
    return { track, value: Math.min(high, Math.max(low, wheel.kind.sign * w)) };
  });
  if (!moveStarted) moveStarted = performance.now();
  const last = wheelNext[wheelNext.length - 1];
  if (last && last.wheel === wheel) { last.moves = moves; last.continues = last.continues && continues; }
  else wheelNext.push({ wheel, moves, continues, started: performance.now() });
  drawWheel(wheel);
  if (!wheelBusy) flushWheels();
}
async function flushWheels() {
  wheelBusy = true;
  while (wheelNext.length) {
    const { moves, continues, started } = wheelNext.shift();
    await act("POST", "/api/tracks", { tracks: moves, continues });
    grade.wheelLatencies.push(performance.now() - started);
  }
  wheelBusy = false;
}
const coreIdle = grade.idle;
grade.idle = () => coreIdle() && !wheelBusy && wheelNext.length === 0;

// A drag, a held key or a double-click is one gesture, one step to undo.
let wheelGesture = null;
function startWheelGesture(wheel, resume) {
  if (!(resume && wheelGesture && wheelGesture.wheel === wheel)) wheelGesture = { wheel, moved: false };
}
function wheelContinues(wheel) {
  if (!wheelGesture || wheelGesture.wheel !== wheel) return false;
  const continues = wheelGesture.moved;
  wheelGesture.moved = true;
  return continues;
}
function puckAt(wheel, event) {
  const rect = wheel.canvas.getBoundingClientRect(), r = rect.width / 2;
  let u = (event.clientX - rect.left - r) / (r - 3), v = (rect.top + r - event.clientY) / (r - 3);
  const length = Math.hypot(u, v);
  if (length > 1) { u /= length; v /= length; }
  return [u * kRim, v * kRim];
}
for (const wheel of wheels) {
  const { canvas, master } = wheel;
  canvas.addEventListener("pointerdown", (e) => {
    startWheelGesture(wheel, e.detail >= 2);
    wheel.pressed = true;
    canvas.setPointerCapture(e.pointerId);
    canvas.focus();
    wheel.puck = puckAt(wheel, e);
    sendWheel(wheel, wheelContinues(wheel));
    e.preventDefault();
  });
  canvas.addEventListener("pointermove", (e) => {
    if (!wheel.pressed) return;
    wheel.puck = puckAt(wheel, e);
    sendWheel(wheel, wheelContinues(wheel));
  });
  for (const end of ["pointerup", "pointercancel"]) canvas.addEventListener(end, () => { wheel.pressed = false; });
  canvas.addEventListener("dblclick", () => {
    startWheelGesture(wheel, true);
    wheel.puck = [0, 0];
    sendWheel(wheel, wheelContinues(wheel));
  });
  canvas.addEventListener("keydown", (e) => {
    const step = e.shiftKey ? 8 : 1;
    const by = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, step], ArrowDown: [0, -step] }[e.key];
    if (e.key === "Delete" || e.key === "Backspace") {
      e.preventDefault();
      startWheelGesture(wheel, false);
      wheel.puck = [0, 0];
      sendWheel(wheel, wheelContinues(wheel));
      return;
    }
    if (!by) return;
    e.preventDefault();
    startWheelGesture(wheel, e.repeat);
    const u = wheel.puck[0] + by[0], v = wheel.puck[1] + by[1], length = Math.hypot(u, v) / kRim;
    wheel.puck = length > 1 ? [u / length, v / length] : [u, v];
    sendWheel(wheel, wheelContinues(wheel));
  });
  // The master: the level of all three, the colour kept. It shows the level rounded; a move by n
  // adds n to each channel, whatever the level's fraction.
  const setLevel = (level, continues) => {
    wheel.level += level - Math.round(wheel.level);
    sendWheel(wheel, continues);
  };
  master.addEventListener("pointerdown", (e) => startWheelGesture(wheel.master, e.detail >= 2));
  master.addEventListener("keydown", (e) => {
    if (e.key === "Delete") { e.preventDefault(); startWheelGesture(wheel.master, false); setLevel(0, wheelContinues(wheel.master)); return; }
    startWheelGesture(wheel.master, e.repeat);
  });
  master.addEventListener("input", () => setLevel(Number(master.value), wheelContinues(wheel.master)));
  master.addEventListener("dblclick", () => { startWheelGesture(wheel.master, true); setLevel(0, wheelContinues(wheel.master)); });
}

// The wheels follow the dialog (a slider, undo, a chain opened, another stage), except one being
// moved, whose own answer is on its way.
grade.onShow.push((state) => {
  const rgb = state.model === 0;
  $("wheels").hidden = !rgb;
  offer.hidden = rgb;
  if (!rgb) return;
  for (const wheel of wheels)
    if (!wheel.pressed && !wheelNext.some((next) => next.wheel === wheel)) fromTracks(wheel, state);
});
// ---- end of colour wheels ----
