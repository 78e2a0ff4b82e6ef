"use strict";
// ---- Video transport: play and pause, frame steps by key, the frame's time ----
// Playback shows the frames one after another, each as the server grades it, as fast as the
// preview can show them and never faster than the clip: a frame is drawn no sooner than the one
// before it was drawn plus the time it shows in the clip. One request at a time, so nothing stale
// queues up; pausing stops at the frame on the screen. The stage views catch up once it rests.
grade.transport = { playing: false, running: false, played: [] };
const transport = grade.transport;
// Idle only once playback has ended: a frame on its way when paused is still being undone.
const idleBesidesTransport = grade.idle;
grade.idle = () => idleBesidesTransport() && !transport.running;

function frameTime(video) {
  if (!Number.isFinite(video.seconds)) return "";
  const s = video.seconds, minutes = Math.floor(s / 60);
  return `${minutes}:${(s - 60 * minutes).toFixed(3).padStart(6, "0")}` + (video.rate ? ` · ${video.rate.toFixed(3)} fps` : "");
}
// The scopes of the frame before the chain follow it once it rests (the ones after the chain
// follow with the stage views).
let beforeScopesFrame = 0, beforeScopesTimer = 0;
async function refreshBeforeScopes() {
  const video = grade.state && grade.state.video;
  if (!video || video.frame === beforeScopesFrame) return;
  if (transport.playing || frameBusy) { beforeScopesTimer = setTimeout(refreshBeforeScopes, 300); return; }
  beforeScopesFrame = video.frame;
  try {
    for (const kind of ["histogram", "waveform", "vectorscope"])
      await showImage(`scope-${kind}-before`, `/api/scope.png?kind=${kind}&of=before`);
  } catch (e) { $("error").textContent = e.message; }
}
grade.onFrame = (video) => {
  $("play").hidden = false;
  const time = frameTime(video);
  $("frame-time").hidden = !time;
  $("frame-time").textContent = time;
  clearTimeout(beforeScopesTimer);
  beforeScopesTimer = setTimeout(refreshBeforeScopes, 300);
};

// The frame the page means to show next: the one waiting to be sent, else the one asked for, else
// the one on the screen. Steps count from it, so a held key never waits for the server.
let transportTarget = null;
function intended() {
  if (frameNext !== null) return frameNext;
  if (transportTarget !== null) return transportTarget;
  return grade.state.video.frame;
}
function goTo(frame) {
  const video = grade.state && grade.state.video;
  if (!video) return;
  frame = Math.min(video.frames - 1, Math.max(0, frame));
  transportTarget = frame;
  sendFrame(frame).then(() => { if (!frameBusy) transportTarget = null; });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function play() {
  if (transport.running || !grade.state || !grade.state.video) return;
  transport.playing = transport.running = true;
  $("play").setAttribute("aria-pressed", "true");
  $("play").textContent = "Pause";
  transport.played = [];
  while (frameBusy) await sleep(5);
  // After the last frame, playing starts again from the first.
  if (grade.state.video.frame >= grade.state.video.frames - 1) await act("POST", "/api/frame", { frame: 0 });
  let shownAt = performance.now(), span = grade.state.video.span || 0;
  try {
    while (transport.playing) {
      const video = grade.state.video;
      if (video.frame >= video.frames - 1) break;
      const seq = ++frameSeq;
      const response = await call("POST", "/api/frame?" + viewQuery(wanted()), { frame: video.frame + 1 });
      const state = JSON.parse(response.headers.get("X-Tonalith-State"));
      const frame = await readFrame(response, seq);
      if (!transport.playing) {
        // Paused while this frame was on its way: the frame on the screen stays, and the server
        // goes back to it (a frame it keeps: no decoding), after any step asked for meanwhile.
        while (frameBusy) await sleep(5);
        if (frameNext === null) await act("POST", "/api/frame", { frame: grade.state.video.frame });
        break;
      }
      // The picture before the chain, for the wipe, comes with the frame; both wait for the
      // frame's turn.
      const [before] = await Promise.all([fetchFrame("/api/original?step=" + frame.view.step),
        sleep(shownAt + span * 1000 - performance.now())]);
      grade.before = before.image; grade.beforeStep = before.view.step;
      $("error").textContent = "";
      show(state, frame);
      shownAt = performance.now();
      span = state.video.span || 0;
      transport.played.push({ frame: state.video.frame, at: shownAt });
    }
  } catch (e) { $("error").textContent = e.message; }
  stopPlaying();
}
function stopPlaying() {
  transport.playing = transport.running = false;
  $("play").setAttribute("aria-pressed", "false");
  $("play").textContent = "Play";
}
function pause() { transport.playing = false; }
const togglePlay = () => (transport.playing ? pause() : play());
$("play").addEventListener("click", togglePlay);

// Keys for a video when the preview, the page or the play button has the focus (a slider, the
// wipe or a number field keeps its own arrows).
addEventListener("keydown", (e) => {
  if (!grade.state || !grade.state.video || e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
  const target = e.target;
  if (!(target === document.body || target === $("stage") || target === $("preview") || target === $("play"))) return;
  const video = grade.state.video;
  const step = (by) => { pause(); goTo(intended() + by); };
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const actions = {
    " ": togglePlay, k: togglePlay, l: play, j: () => step(-1),
    ArrowRight: () => step(e.shiftKey ? 10 : 1), ArrowLeft: () => step(e.shiftKey ? -10 : -1),
    Home: () => { pause(); goTo(0); }, End: () => { pause(); goTo(video.frames - 1); },
  };
  if (!actions[key]) return;
  e.preventDefault();
  actions[key]();
});
// The frame slider or the frame number moved by hand pauses playback.
for (const id of ["frame", "frame-number"]) $(id).addEventListener("input", pause);
// A click on the picture gives it the keys.
$("stage").addEventListener("pointerdown", (e) => { if (e.target === $("preview")) $("stage").focus({ preventScroll: true }); });
// ---- end of video transport ----
