// ---- Match… ----
// A chain fitted by `tonalith match` on the server, to a LUT, to a pair (the same picture before
// and after a grade made elsewhere) or, in shot mode, toward a reference picture's look. The files
// are uploaded in the request's body; the fit runs in the background while the page polls its
// progress, and when it is done the server has opened the chain as ordinary stages (one undo step)
// and the page shows it with the report beside the chain.
const matchDialog = document.createElement("dialog");
matchDialog.className = "tool";
matchDialog.id = "match-dialog";
matchDialog.setAttribute("aria-labelledby", "match-title");
matchDialog.innerHTML = `
  <h3 id="match-title">Match&hellip;</h3>
  <fieldset><legend>Fit a chain to</legend>
    <label><input type="radio" name="match-mode" value="lut" checked> a LUT (.cube or Hald CLUT PNG)</label><br>
    <label><input type="radio" name="match-mode" value="pair"> a pair: the same picture before and after a grade</label><br>
    <label><input type="radio" name="match-mode" value="shot"> a reference: move this picture toward its look</label>
  </fieldset>
  <div class="row" data-mode="lut"><label>LUT <input id="match-lut" type="file" accept=".cube,.png,image/png"></label></div>
  <div class="row" data-mode="pair" hidden><label>Before <input id="match-before" type="file" accept="image/png,image/jpeg,image/tiff"></label>
    <label>After <input id="match-after" type="file" accept="image/png,image/jpeg,image/tiff"></label></div>
  <div class="row" data-mode="shot" hidden><label>Reference <input id="match-reference" type="file"
    accept="image/png,image/jpeg,image/tiff"></label></div>
  <fieldset><legend>Options</legend>
    <label>at most <input id="match-stages" type="number" min="1" max="10" value="3"> stages</label>
    <label>time budget <input id="match-seconds" type="number" min="1" max="3600" value="30"> s</label><br>
    models <label><input type="checkbox" name="match-model" value="rgb" checked> RGB</label>
    <label><input type="checkbox" name="match-model" value="ycbcr" checked> YCbCr</label>
    <label><input type="checkbox" name="match-model" value="hsv"> HSV</label>
    <label><input type="checkbox" name="match-model" value="cmyk"> CMYK</label>
  </fieldset>
  <progress id="match-progress" max="1" value="0" hidden></progress>
  <div id="match-status" role="status" aria-live="polite"></div>
  <div id="match-error" class="match-error" role="alert"></div>
  <div class="row"><button id="match-start" type="button">Fit</button>
    <button id="match-stop" type="button" disabled>Stop</button>
    <button id="match-close" type="button">Close</button></div>`;
document.body.append(matchDialog);

const matchMode = () => matchDialog.querySelector("input[name=match-mode]:checked").value;
function showMatchMode() {
  for (const row of matchDialog.querySelectorAll("[data-mode]")) row.hidden = row.dataset.mode !== matchMode();
}
for (const radio of matchDialog.querySelectorAll("input[name=match-mode]")) radio.addEventListener("change", showMatchMode);

// Opens the dialog, in `mode` if given (the looks browser's "Open LUT…" asks for the LUT mode).
function openMatch(mode) {
  if (mode) {
    matchDialog.querySelector(`input[name=match-mode][value=${mode}]`).checked = true;
    showMatchMode();
  }
  if (!matchDialog.open) matchDialog.showModal();
  resumeMatch();
  const first = matchDialog.querySelector(`[data-mode=${matchMode()}] input`);
  if (first) first.focus();
}
grade.openMatch = openMatch;
$("match-open").addEventListener("click", () => openMatch());
$("match-close").addEventListener("click", () => matchDialog.close());

function matchReportTable(report) {
  const number = (x) => x.toFixed(3);
  const table = document.createElement("table");
  const head = table.createTHead().insertRow();
  for (const title of ["CIEDE2000", "mean", "95th", "max"]) {
    const th = document.createElement("th");
    th.textContent = title;
    head.append(th);
  }
  const body = table.createTBody();
  for (const m of report.measures) {
    const row = body.insertRow();
    for (const text of [`${m.what} (${m.count} ${m.unit})`, number(m.mean), number(m.p95), number(m.max)])
      row.insertCell().textContent = text;
  }
  return table;
}
// The report beside the chain, until the next fit.
function showMatchReport(status) {
  const report = status.report, box = $("match-report");
  const title = document.createElement("div");
  title.innerHTML = "<strong>Match</strong> ";
  title.append(`${status.mode}: ${report.stages.length} stage${report.stages.length === 1 ? "" : "s"} ` +
    `(${report.stages.join(", ")}) in ${report.seconds.toFixed(1)} s, ${report.evaluations} chains tried`);
  const why = document.createElement("div");
  why.className = "match-why";
  why.textContent = report.why;
  box.replaceChildren(title, why, matchReportTable(report));
  box.hidden = false;
}

let matchRun = 0;
function matchBusy(on) {
  $("match-start").disabled = on;
  $("match-stop").disabled = !on;
  $("match-progress").hidden = !on;
}
async function pollMatch() {
  for (;;) {
    const status = await (await call("GET", "/api/match")).json();
    if (status.run !== matchRun) return;
    $("match-progress").value = status.progress;
    if (status.state === "running") {
      $("match-status").textContent = `fitting: ${Math.round(status.progress * 100)}%, ${Math.round(status.seconds || 0)} s`;
      await new Promise((resolve) => setTimeout(resolve, 250));
      continue;
    }
    matchBusy(false);
    if (status.state === "done") {
      $("match-status").textContent = "done: the fitted chain is open (Undo puts back the chain that was there)";
      showMatchReport(status);
      await act("GET", "/api/state");
      matchDialog.close();
    } else {
      $("match-status").textContent = status.state === "stopped" ? "stopped: nothing changed" : "";
      $("match-error").textContent = status.error || "";
    }
    // The fit as last seen, once the page shows all it brought.
    grade.match = status;
    return;
  }
}

// A fit started before this page was loaded (or while its dialog was closed) is followed too.
let matchPolling = false;
async function followMatch() {
  if (matchPolling) return;
  matchPolling = true;
  try { await pollMatch(); } finally { matchPolling = false; }
}
async function resumeMatch() {
  try {
    const status = await (await call("GET", "/api/match")).json();
    if (status.state !== "running" || matchPolling) return;
    matchRun = status.run;
    matchBusy(true);
    await followMatch();
  } catch (e) { $("match-error").textContent = e.message; }
}

$("match-start").addEventListener("click", async () => {
  $("match-error").textContent = "";
  const mode = matchMode();
  const files = { lut: ["match-lut"], pair: ["match-before", "match-after"], shot: ["match-reference"] }[mode]
    .map((id) => $(id).files[0]);
  if (files.some((f) => !f)) {
    $("match-error").textContent = mode === "pair" ? "choose the picture before and the picture after" : "choose a file";
    return;
  }
  const models = [...matchDialog.querySelectorAll("input[name=match-model]:checked")].map((m) => m.value);
  if (!models.length) {
    $("match-error").textContent = "choose at least one model";
    return;
  }
  const query = new URLSearchParams({ stages: $("match-stages").value, seconds: $("match-seconds").value,
    models: models.join(",") });
  let body;
  if (mode === "pair") {
    query.set("before", files[0].name);
    query.set("after", files[1].name);
    query.set("split", files[0].size);
    body = new Blob([files[0], files[1]]);
  } else {
    query.set("name", files[0].name);
    body = files[0];
  }
  matchBusy(true);
  $("match-progress").value = 0;
  $("match-status").textContent = "uploading…";
  try {
    const response = await fetch(`/api/match/${mode}?${query}`, { method: "POST",
      headers: { "X-Tonalith-Token": token, "Content-Type": "application/octet-stream" }, body });
    const answer = await response.json().catch(() => ({ error: response.status + " " + response.statusText }));
    if (!response.ok) throw new Error(answer.error);
    matchRun = answer.run;
    await followMatch();
  } catch (e) {
    matchBusy(false);
    $("match-status").textContent = "";
    $("match-error").textContent = e.message;
  }
});
$("match-stop").addEventListener("click", async () => {
  try { await call("POST", "/api/match/cancel"); } catch (e) { $("match-error").textContent = e.message; }
});
// ---- end of Match… ----
