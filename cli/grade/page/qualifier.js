"use strict";
// ---- The qualifier: an eyedropper for the HSV stage's hue window, and its selection over the picture ----
// The eyedropper (button or I, then a click on the picture) asks the server for the pixel's hue
// as the current HSV stage sees it (through the stages before it, on the plug-in's own hue scale)
// and centres the window there: H(degree) of the window, track 9, the hue after the stage's hue
// map. A window of no width gets H(width) 15 and, when it has none, H(slope) 10. The overlay
// (button or H) dims what the window leaves out, on the graded side of the wipe, from the
// hue-window mask the views already fetch (/api/mask.png), scaled to the picture's view.
const kDefaultWidth = 15, kDefaultSlope = 10;
// A toggle in the picture's tool bar.
function toolToggle(id, label, key, title) {
  const button = document.createElement("button");
  button.type = "button";
  button.id = id;
  button.textContent = label;
  button.setAttribute("aria-pressed", "false");
  button.setAttribute("aria-keyshortcuts", key);
  button.title = title;
  return button;
}
const dropper = toolToggle("eyedropper", "Eyedropper", "I",
  "Eyedropper (I): click on the picture to centre the HSV stage's hue window on that pixel's hue " +
  `(a window of no width gets H(width) ${kDefaultWidth}, H(slope) ${kDefaultSlope}); Escape puts it down`);
const overlayButton = toolToggle("qualifier-overlay", "Selection", "H",
  "Show the hue window's selection (H): what the window leaves out is dimmed on the graded side of the wipe");
$("status").before(dropper, overlayButton);

grade.qualifier = { armed: false, overlay: false, latencies: [], picks: [], dimmed: null };
function arm(on) {
  grade.qualifier.armed = on;
  dropper.setAttribute("aria-pressed", String(on));
  $("stage").classList.toggle("picking", on);
}
function showOverlay(on) {
  grade.qualifier.overlay = on;
  overlayButton.setAttribute("aria-pressed", String(on));
  if (on && grade.state && grade.state.model !== 3) $("error").textContent = "The selection is an HSV stage's hue window: select one";
  draw();
}
dropper.addEventListener("click", () => arm(!grade.qualifier.armed));
overlayButton.addEventListener("click", () => showOverlay(!grade.qualifier.overlay));
addEventListener("keydown", (e) => {
  if (e.ctrlKey || e.metaKey || e.altKey || e.target.matches("input[type=number], input[type=text], select")) return;
  const key = e.key.toLowerCase();
  if (key === "i") { e.preventDefault(); arm(!grade.qualifier.armed); }
  else if (key === "h") { e.preventDefault(); showOverlay(!grade.qualifier.overlay); }
  else if (e.key === "Escape" && grade.qualifier.armed) arm(false);
});

// A click on the picture, armed: the pixel under it, in the picture's own pixels.
$("preview").addEventListener("click", async (e) => {
  if (!grade.qualifier.armed || !grade.state) return;
  const started = performance.now();
  const rect = $("preview").getBoundingClientRect(), st = grade.state;
  const x = Math.min(st.width - 1, Math.max(0, Math.floor((e.clientX - rect.left) / rect.width * st.width)));
  const y = Math.min(st.height - 1, Math.max(0, Math.floor((e.clientY - rect.top) / rect.height * st.height)));
  arm(false);
  try {
    const at = await (await call("GET", `/api/hue-at?x=${x}&y=${y}`)).json();
    if (at.grey) { $("error").textContent = `The pixel at ${x},${y} is grey: it has no hue to centre the window on`; return; }
    const moves = [{ track: 9, value: at.centre }];
    if (grade.state.tracks[10] === 0) {
      moves.push({ track: 10, value: kDefaultWidth });
      if (grade.state.tracks[11] === 0) moves.push({ track: 11, value: kDefaultSlope });
    }
    moveStarted = started;
    await act("POST", "/api/tracks", { tracks: moves });
    grade.qualifier.picks.push({ x, y, ...at });
    grade.qualifier.latencies.push(performance.now() - started);
  } catch (err) { $("error").textContent = err.message; }
});

// The mask as a veil: black, as opaque as the window is weak at each pixel.
const mask = $("mask");
mask.addEventListener("load", () => {
  const veil = new OffscreenCanvas(mask.naturalWidth, mask.naturalHeight);
  const g = veil.getContext("2d");
  g.drawImage(mask, 0, 0);
  const image = g.getImageData(0, 0, veil.width, veil.height);
  for (let i = 0; i < image.data.length; i += 4) {
    const share = image.data[i] / 255;
    image.data[i] = image.data[i + 1] = image.data[i + 2] = 0;
    image.data[i + 3] = Math.round(200 * (1 - share));
  }
  g.putImageData(image, 0, 0);
  grade.qualifier.dimmed = { veil, version: Number(mask.dataset.version || 0) };
  if (grade.qualifier.overlay) draw();
});
grade.onDraw.push((g, grid, split) => {
  const q = grade.qualifier;
  if (!q.overlay || !q.dimmed || !grade.state || grade.state.model !== 3 || split >= grid.w) return;
  g.save();
  g.beginPath();
  g.rect(split, 0, grid.w - split, grid.h);
  g.clip();
  g.imageSmoothingEnabled = true;
  g.drawImage(q.dimmed.veil, 0, 0, grid.w, grid.h);
  g.restore();
});
// ---- end of the qualifier ----
