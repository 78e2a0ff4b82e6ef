// Drives Debian's chromium against a running `tonalith grade`: the dialog's controls by mouse and
// keyboard, the preview's pixels against `tonalith apply` on the page's own chain, the saved block
// against `tonalith chain convert`, and the server's refusals. Prints the preview latency it
// measured and leaves a screenshot of the page. Match… and the looks browser have their own block
// (matchAndLooks): a LUT, a pair and a malformed LUT fitted through the page, and the looks opened.
//
// node grade_test.mjs TONALITH WORKDIR SCREENSHOT
import { spawn, execFileSync } from "node:child_process";
import { readFileSync, readdirSync, writeFileSync, mkdirSync, existsSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import { createHash } from "node:crypto";
import path from "node:path";
import { chromium } from "playwright-core";

const [tonalith, workdir, screenshot] = process.argv.slice(2);
if (!tonalith || !workdir || !screenshot) {
  console.error("usage: node grade_test.mjs TONALITH WORKDIR SCREENSHOT");
  process.exit(2);
}
mkdirSync(workdir, { recursive: true });
const chromiumPath = process.env.CHROMIUM || "/usr/bin/chromium";
let failures = 0;
function check(ok, what, detail = "") {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}${detail ? ": " + detail : ""}`);
  if (!ok) failures++;
}
const run = (...args) => execFileSync(tonalith, args, { stdio: ["ignore", "pipe", "inherit"] });

// A 1920x1080 picture with gradients, colour bars and noise, and a starting chain.
const picture = path.join(workdir, "picture.png");
execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=1", "-frames:v", "1", picture]);
const startChain = path.join(workdir, "start.json");
writeFileSync(startChain, JSON.stringify({ format: "tonalith-chain", version: 1, stages: [
  { model: "RGB", tracks: { "R(off)": 10, "G(gamm)": 8, "B(off)": -8 } },
  { model: "HSV", tracks: { "H(offs)": 30, "S(con2)": 64, "9": 120, "H(width)": 40 } }] }));

// The server, and the address it prints.
const server = spawn(tonalith, ["grade", picture, startChain], { stdio: ["ignore", "pipe", "inherit"] });
const address = await new Promise((resolve, reject) => {
  let text = "";
  server.stdout.on("data", (chunk) => {
    text += chunk;
    const found = text.match(/http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{64})/);
    if (found) resolve({ url: found[0], port: Number(found[1]), token: found[2] });
  });
  server.on("exit", (code) => reject(new Error(`tonalith grade exited with ${code} before it listened`)));
});

// Raw requests, with the headers a foreign page or a rebinding name would send.
function request(method, pathname, headers = {}, body = undefined) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port: address.port, method, path: pathname,
      headers: Object.assign({ Host: `127.0.0.1:${address.port}` }, headers) }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}
const withToken = { "X-Tonalith-Token": address.token };

// ---- Colour wheels and the qualifier ----
// A chart of our own (solid patches over ffmpeg's test pattern, 1920x1080) graded through an HSV
// stage and an RGB stage: the wheels dragged and keyed on the RGB stage, each move checked on the
// tracks and the sliders and the preview against `tonalith apply`; the eyedropper on the patches,
// the window centred on the hue worked out here from the patch's own pixels; the selection shown
// over the picture. Then the screenshots, on a real photograph.
async function wheelsAndQualifier({ page, previewMatchesApply, screenshot }) {
  // Refused by the main server, which changes nothing.
  {
    const move = (t, v) => ({ track: t, value: v });
    const refusals = [
      ["several sliders: a malformed body", "/api/tracks", "{"],
      ["several sliders: no list", "/api/tracks", JSON.stringify({ tracks: 3 })],
      ["several sliders: an empty list", "/api/tracks", JSON.stringify({ tracks: [] })],
      ["several sliders: a move not an object", "/api/tracks", JSON.stringify({ tracks: [1] })],
      ["several sliders: one out of its range", "/api/tracks", JSON.stringify({ tracks: [move(1, 5), move(3, 9999)] })],
      ["several sliders: one named twice", "/api/tracks", JSON.stringify({ tracks: [move(1, 5), move(1, 6)] })],
      ["several sliders: more than sixteen", "/api/tracks", JSON.stringify({ tracks: Array.from({ length: 17 }, (_, t) => move(t % 16, 1)) })],
      ["several sliders: \"continues\" not true or false", "/api/tracks", JSON.stringify({ tracks: [move(1, 5)], continues: 1 })],
      ["a hue without a pixel", "/api/hue-at", undefined],
      ["a hue at a pixel not a number", "/api/hue-at?x=1e3&y=4", undefined],
      ["a hue at a pixel left of the picture", "/api/hue-at?x=-1&y=4", undefined],
      ["a hue at a pixel beyond the picture", "/api/hue-at?x=1920&y=4", undefined],
    ];
    const before = (await request("GET", "/api/state", withToken)).body.toString();
    for (const [what, p, body] of refusals) {
      const res = await request(body === undefined ? "GET" : "POST", p, withToken, body);
      check(res.status === 400, `refused: ${what}`, `status ${res.status}: ${res.body.toString().slice(0, 100)}`);
    }
    check((await request("GET", "/api/state", withToken)).body.toString() === before, "refused wheel and eyedropper requests change nothing");
  }
  const chart = path.join(workdir, "wheels-chart.png");
  const patches = [["red", "0xFF0000", 60], ["orange", "0xE68C3C", 320], ["green", "0x30B040", 580], ["blue", "0x3050D0", 840]];
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=1",
    ...patches.flatMap(([, colour]) => ["-f", "lavfi", "-i", `color=c=${colour}:size=200x200:rate=1`]),
    "-filter_complex", patches.map(([, , x], i) => `[${i ? "v" + i : "0"}][${i + 1}]overlay=${x}:60:format=rgb[v${i + 1}]`).join(";"),
    "-map", `[v${patches.length}]`, "-frames:v", "1", "-pix_fmt", "rgb24", chart]);
  const chartRgb = execFileSync("ffmpeg", ["-v", "error", "-i", chart, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], { maxBuffer: 16 << 20 });
  const rgbAt = (x, y) => Array.from(chartRgb.subarray((y * 1920 + x) * 3, (y * 1920 + x) * 3 + 3));
  // The plug-in's hue, as `tonalith models` documents it: degrees from +Cb (blue) toward +Cr (red),
  // here from BT.601's colour differences of the chart's own pixel.
  const wheelDegrees = ([r, g, b]) => {
    const y = 0.299 * r + 0.587 * g + 0.114 * b;
    const d = Math.atan2((r - y) / 1.402, (b - y) / 1.772) * 180 / Math.PI;
    return d < 0 ? d + 360 : d;
  };
  const turn = (a, b) => { const d = Math.abs(a - b) % 360; return Math.min(d, 360 - d); };
  const chain = path.join(workdir, "wheels-start.json");
  writeFileSync(chain, JSON.stringify({ format: "tonalith-chain", version: 1, stages: [
    { model: "HSV", tracks: { "S(con2)": 64 } }, { model: "RGB", tracks: { "G(gamm)": 4 } }] }));
  const startServer = async (file, startChain) => {
    const child = spawn(tonalith, ["grade", file, startChain], { stdio: ["ignore", "pipe", "inherit"] });
    const url = await new Promise((resolve, reject) => {
      let text = "";
      child.stdout.on("data", (chunk) => {
        text += chunk;
        const found = text.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}/);
        if (found) resolve(found[0]);
      });
      child.on("exit", (code) => reject(new Error(`tonalith grade on ${file} exited with ${code}`)));
    });
    await page.goto(url);
    await page.waitForFunction(() => document.body.dataset.ready === "1" && window.grade.idle());
    return child;
  };
  const state = () => page.evaluate(() => window.grade.state);
  const settle = async (version) => {
    await page.waitForFunction((v) => window.grade.state.version > v && window.grade.idle(), version, { timeout: 30000 });
    return state();
  };
  const sliders = () => page.evaluate(() => Array.from({ length: 16 }, (_, t) => Number(document.getElementById("track-" + t).value)));
  const wheelTracks = { lift: [1, 6, 11], gamma: [3, 8, 13], gain: [2, 7, 12] };
  // A drag on a wheel from its centre toward a vectorscope angle (0 right, counter-clockwise), to
  // `reach` of its radius.
  async function dragWheel(name, degrees, reach) {
    const box = await page.locator(`#wheel-${name}`).boundingBox();
    const cx = box.x + box.width / 2, cy = box.y + box.height / 2, r = box.width / 2 - 3;
    const before = await state();
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + Math.cos(degrees * Math.PI / 180) * r * reach, cy - Math.sin(degrees * Math.PI / 180) * r * reach,
      { steps: 6 });
    await page.mouse.up();
    const after = await settle(before.version);
    return { before, after };
  }
  // The amounts a wheel writes (lift: the negated (lower) tracks), and their sum: its level.
  const amounts = (name, s) => wheelTracks[name].map((t) => (name === "lift" ? -1 : 1) * s.tracks[t]);
  const sum = (list) => list.reduce((a, b) => a + b, 0);

  let server = await startServer(chart, chain);
  try {
    await page.click("#actual");
    await page.waitForFunction(() => window.grade.idle());
    let s = await state();
    check(s.model === 3 && await page.evaluate(() => document.getElementById("wheels").hidden &&
      !document.getElementById("wheels-offer").hidden), "no wheels on an HSV stage: an RGB stage is offered");
    await page.selectOption("#stages", "1");
    s = await settle(s.version);
    check(s.model === 0 && await page.evaluate(() => !document.getElementById("wheels").hidden &&
      document.getElementById("wheels-offer").hidden), "the wheels show for an RGB stage");
    // The link box off: lift writes the (lower) tracks alone, gain the (upper) ones.
    await page.click("#link");
    s = await settle(s.version);

    // Each wheel dragged toward a hue: that channel's amount rises most, the level stays (the
    // three sum as before), the other wheels' tracks stay, the sliders show the tracks, and the
    // drag is one step to undo.
    const drags = [["lift", "red", 103.5, 0], ["gamma", "green", 240.6, 1], ["gain", "blue", 347, 2]];
    for (const [name, hue, degrees, channel] of drags) {
      const { before, after } = await dragWheel(name, degrees, 0.6);
      const moved = amounts(name, after), was = amounts(name, before);
      const others = Object.keys(wheelTracks).filter((n) => n !== name).flatMap((n) => wheelTracks[n]);
      check(moved[channel] - was[channel] > 20 && [0, 1, 2].every((c) => c === channel || moved[c] - was[c] < 0) &&
        sum(moved) === sum(was), `the ${name} wheel dragged toward ${hue} raises ${hue}'s ${name} and keeps the level`,
        `${JSON.stringify(was)} -> ${JSON.stringify(moved)}`);
      check(others.every((t) => after.tracks[t] === before.tracks[t]), `the ${name} wheel leaves the other wheels' tracks`);
      check(JSON.stringify(await sliders()) === JSON.stringify(after.tracks), `the sliders show the ${name} wheel's tracks`);
      check(after.undo === before.undo + 1, `the ${name} drag is one step to undo`, `${before.undo} -> ${after.undo}`);
      await previewMatchesApply(`after the ${name} wheel's drag`, chart);
      if (name === "gain") {
        await page.click("#undo");
        const undone = await settle(after.version);
        check(JSON.stringify(undone.tracks) === JSON.stringify(before.tracks), "one undo takes the whole gain drag back",
          JSON.stringify(wheelTracks.gain.map((t) => undone.tracks[t])));
        const told = await page.getAttribute("#wheel-gain", "aria-valuetext");
        const [r, g, b] = wheelTracks.gain.map((t) => undone.tracks[t]);
        check(told.endsWith(`red ${r}, green ${g}, blue ${b}`), "the gain wheel follows the undo", told);
        await previewMatchesApply("after undoing the gain wheel's drag", chart);
        await page.click("#redo");
        s = await settle(undone.version);
      }
    }
    // The keyboard on the gamma wheel: up (toward +Cr, red's side) in small steps, Shift for larger,
    // Delete back to the centre; its master up raises all three.
    await page.focus("#wheel-gamma");
    s = await state();
    const keyed = amounts("gamma", s);
    for (let i = 0; i < 3; i++) { await page.keyboard.press("ArrowUp"); s = await settle(s.version); }
    const up = amounts("gamma", s);
    check(up[0] > keyed[0] && up[1] < keyed[1] && sum(up) === sum(keyed), "arrow keys move the gamma puck toward red, the level kept",
      `${JSON.stringify(keyed)} -> ${JSON.stringify(up)}`);
    await page.keyboard.press("Shift+ArrowRight");
    s = await settle(s.version);
    const right = amounts("gamma", s);
    check(right[2] - up[2] >= 8, "Shift+arrow takes a larger step (toward blue)", `${JSON.stringify(up)} -> ${JSON.stringify(right)}`);
    await page.keyboard.press("Delete");
    s = await settle(s.version);
    const centred = amounts("gamma", s);
    check(Math.max(...centred) - Math.min(...centred) <= 1 && sum(centred) === sum(keyed), "Delete puts the gamma puck back to the centre",
      JSON.stringify(centred));
    await page.focus("#master-gamma");
    await page.keyboard.press("ArrowUp");
    s = await settle(s.version);
    await page.keyboard.press("ArrowUp");
    s = await settle(s.version);
    const raised = amounts("gamma", s);
    check(raised.every((v, c) => v === centred[c] + 2), "the gamma master up raises R, G and B(gamm) alike", JSON.stringify(raised));
    await previewMatchesApply("after the gamma wheel's keys", chart);
    // The lift master, clicked near its top: the level goes up, every (lower) track down alike.
    {
      const box = await page.locator("#master-lift").boundingBox();
      const was = amounts("lift", s);
      await page.mouse.click(box.x + box.width / 2, box.y + box.height * 0.2);
      s = await settle(s.version);
      const now = amounts("lift", s);
      check(now[0] - was[0] > 50 && now.every((v, c) => v - was[c] === now[0] - was[0]),
        "the lift master moved up lifts R, G and B alike (their (lower) tracks go down)", `${JSON.stringify(was)} -> ${JSON.stringify(now)}`);
    }
    // The wheels follow the sliders: R(gamm) typed in shows on the gamma wheel.
    await page.fill("#value-3", "40");
    await page.press("#value-3", "Enter");
    s = await settle(s.version);
    const told = await page.getAttribute("#wheel-gamma", "aria-valuetext");
    check(told.includes("red 40"), "the gamma wheel follows R(gamm)'s slider", told);

    // The eyedropper on the HSV stage, which sees the chart as it came: each patch's hue.
    await page.selectOption("#stages", "0");
    s = await settle(s.version);
    const canvasBox = async () => page.locator("#preview").boundingBox();
    const clickPicture = async (x, y) => {
      const box = await canvasBox();
      await page.mouse.click(box.x + (x + 0.5) * box.width / 1920, box.y + (y + 0.5) * box.height / 1080);
    };
    for (const [patch, , x] of patches.slice(0, 3)) {
      const px = x + 100, py = 160;
      const expected = wheelDegrees(rgbAt(px, py));
      const before = await state();
      if (patch === "orange") await page.click("#eyedropper"); else { await page.focus("#eyedropper"); await page.keyboard.press("i"); }
      await clickPicture(px, py);
      s = await settle(before.version);
      check(turn(s.tracks[9], expected) <= 1, `the eyedropper on the ${patch} patch centres the window on its hue`,
        `H(degree) ${s.tracks[9]}, expected ${expected.toFixed(1)} from ${JSON.stringify(rgbAt(px, py))}`);
      check(s.tracks[10] === 15 && s.tracks[11] === 10 && s.undo === before.undo + 1,
        `${patch}: a window of no width gets 15 and a slope of 10, one step to undo`, JSON.stringify(s.tracks.slice(8, 12)));
      await previewMatchesApply(`after the eyedropper on the ${patch} patch`, chart);
    }
    // The selection over the picture: the green patch, selected, shows as it is graded; the red
    // and blue ones, outside the window, dimmed. On the graded side of the wipe only: at 1:1 the
    // wipe stays in the part of the picture in view: put between the red patch and the green.
    const setSplit = (value) => page.evaluate((v) => {
      const split = document.getElementById("split");
      split.value = v;
      split.dispatchEvent(new Event("input"));
    }, value);
    await page.keyboard.press("h");
    await page.waitForFunction(() => window.grade.viewsIdle() && window.grade.qualifier.dimmed &&
      window.grade.qualifier.dimmed.version === window.grade.state.version, null, { timeout: 30000 });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    // The canvas's pixel at each point of the picture, the graded one and the one before the chain.
    const shownAt = (points) => page.evaluate((list) => {
      const g = document.getElementById("preview").getContext("2d"), v = window.grade.afterView, a = window.grade.after;
      const b = window.grade.before, step = v.step;
      return list.map(([x, y]) => {
        const gx = Math.floor(x / step), gy = Math.floor(y / step);
        const drawn = Array.from(g.getImageData(gx, gy, 1, 1).data.slice(0, 3));
        const at = ((gy - v.y) * a.width + gx - v.x) * 4, under = (gy * b.width + gx) * 4;
        return { drawn, graded: Array.from(a.data.slice(at, at + 3)), before: Array.from(b.data.slice(under, under + 3)) };
      });
    }, points);
    const splitAt = () => page.evaluate(() => 1920 * Number(document.getElementById("split").value) / 1000);
    const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
    const dimmed = (p) => p.drawn[0] + p.drawn[1] + p.drawn[2] < 0.6 * (p.graded[0] + p.graded[1] + p.graded[2]);
    const points = [[680, 160], [160, 160], [940, 160]];
    await setSplit(250);
    let [green, red, blue] = await shownAt(points);
    const split = await splitAt();
    check(split > 160 && split < 680 && same(green.drawn, green.graded) && dimmed(blue) && same(red.drawn, red.before),
      "at 1:1 the selection shows right of the wipe: green as graded, blue dimmed; left of it the picture before",
      JSON.stringify({ split, green, red, blue }));
    await page.click("#fit");
    await page.waitForFunction(() => window.grade.idle());
    await setSplit(0);
    [green, red, blue] = await shownAt(points);
    check(await page.evaluate(() => window.grade.afterView.step > 1) && same(green.drawn, green.graded) && dimmed(red) && dimmed(blue),
      "the selection follows the fit view: green as graded, red and blue dimmed", JSON.stringify({ green, red, blue }));
    await setSplit(1000);
    [green, red, blue] = await shownAt(points);
    check(same(red.drawn, red.before) && same(blue.drawn, blue.before), "with the wipe all the way across, nothing is dimmed",
      JSON.stringify({ red, blue }));
    await setSplit(500);
    await page.click("#actual");
    await page.waitForFunction(() => window.grade.idle());
    // Undo the last pick.
    s = await state();
    await page.keyboard.press("Control+z");
    const undone = await settle(s.version);
    check(undone.tracks[9] !== s.tracks[9] && undone.undo === s.undo - 1, "undo takes the eyedropper's pick back",
      `${s.tracks[9]} -> ${undone.tracks[9]}`);
    await previewMatchesApply("after undoing the eyedropper", chart);
    const latencies = await page.evaluate(() => ({ wheel: window.grade.wheelLatencies, pick: window.grade.qualifier.latencies }));
    const median = (list) => [...list].sort((a, b) => a - b)[list.length >> 1];
    console.log(`wheel move to its answer (state and picture) read, 1920x1080 at 1:1: median ${median(latencies.wheel).toFixed(0)} ms ` +
      `(${latencies.wheel.length}); eyedropper click to its answer read (two round trips): median ${median(latencies.pick).toFixed(0)} ms (${latencies.pick.length})`);
  } finally {
    server.kill("SIGINT");
  }

  // The screenshots, on a real photograph: warm highlights and cool shadows from the wheels; the
  // skin picked with the eyedropper and its selection shown.
  const photo = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
  if (!existsSync(photo)) {
    console.log(`skip: the wheels' and the qualifier's screenshots: ${photo} is missing (python3-skimage)`);
    return;
  }
  const photoChain = path.join(workdir, "wheels-photo.json");
  writeFileSync(photoChain, JSON.stringify({ format: "tonalith-chain", version: 1, stages: [
    { model: "RGB", tracks: { "G(gamm)": 2 } }, { model: "HSV", tracks: { "S(con2)": 96 } }] }));
  server = await startServer(photo, photoChain);
  try {
    await page.click("#link");
    await page.waitForFunction(() => !window.grade.state.link && window.grade.idle());
    await dragWheel("lift", 300, 0.35);
    await dragWheel("gain", 150, 0.3);
    await page.waitForFunction(() => window.grade.viewsIdle(), null, { timeout: 60000 });
    const wheelsShot = path.join(path.dirname(screenshot), "grade-wheels.png");
    await page.screenshot({ path: wheelsShot });
    console.log(`screenshot: ${wheelsShot}`);
    let s = await state();
    await page.selectOption("#stages", "1");
    s = await settle(s.version);
    // The wipe's handle to the edge, out of the way of the click.
    await page.evaluate(() => { const split = document.getElementById("split"); split.value = 0; split.dispatchEvent(new Event("input")); });
    await page.click("#eyedropper");
    const box = await page.locator("#preview").boundingBox();
    await page.mouse.click(box.x + 250.5 * box.width / 512, box.y + 120.5 * box.height / 512);
    s = await settle(s.version);
    check(s.tracks[10] === 15, "the eyedropper on the photograph's skin opens a window", JSON.stringify(s.tracks.slice(8, 12)));
    await page.click("#qualifier-overlay");
    await page.waitForFunction(() => window.grade.viewsIdle() && window.grade.qualifier.dimmed &&
      window.grade.qualifier.dimmed.version === window.grade.state.version, null, { timeout: 60000 });
    const qualifierShot = path.join(path.dirname(screenshot), "grade-qualifier.png");
    await page.screenshot({ path: qualifierShot });
    console.log(`screenshot: ${qualifierShot}`);
  } finally {
    server.kill("SIGINT");
  }
}
// ---- end of colour wheels and the qualifier ----

// ---- Match… and the looks browser ----
// A LUT made by `tonalith lut` from a bundled look, fitted through the Match… dialog: progress
// shown, the report beside the chain, ordinary stages a slider moves, the preview equal to
// `apply` of the saved chain, one undo back to the chain before; the preview answered while the
// fit runs; a malformed LUT refused in the page with nothing changed; a pair fit on small
// pictures; the looks browser's thumbnails (each `apply` of its look on every K-th pixel) and a
// look opened, and one added after the chain.
async function matchAndLooks({ page, state, settle, previewMatchesApply }) {
  const chainNow = async () => (await request("GET", "/api/chain.json", withToken)).body.toString();
  const warm = path.resolve("examples/warm-film.json");
  const cube = path.join(workdir, "warm-film.cube");
  run("lut", warm, "-o", cube, "--size", "17");
  const bad = path.join(workdir, "broken.cube");
  writeFileSync(bad, "LUT_3D_SIZE 2\n0 0 0\nnot a number\n");

  async function fit(mode, files, seconds) {
    await page.click("#match-open");
    await page.check(`input[name=match-mode][value=${mode}]`);
    for (const [id, file] of Object.entries(files)) await page.setInputFiles(`#match-${id}`, file);
    await page.fill("#match-seconds", String(seconds));
    await page.click("#match-start");
  }

  // A malformed LUT: match's own message in the dialog, the chain as it was.
  let s = await state();
  const untouched = await chainNow(), startCurrent = s.current;
  await fit("lut", { lut: bad }, 5);
  await page.waitForFunction(() => document.getElementById("match-error").textContent !== "", null, { timeout: 30000 });
  const refusal = await page.textContent("#match-error");
  check(refusal.startsWith("broken.cube: ") && !refusal.includes("tonalith-upload") && (await state()).version === s.version &&
    (await chainNow()) === untouched, "a malformed LUT shows match's error in the page and changes nothing", refusal);
  await page.keyboard.press("Escape");
  check(!(await page.evaluate(() => document.getElementById("match-dialog").open)), "Escape closes the Match dialog");

  // The LUT, fitted in a few seconds: its progress seen, the preview answered meanwhile.
  const idleMs = [];
  for (let i = 0; i < 3; i++) {
    const started = Date.now();
    await request("GET", "/api/preview?step=1", withToken);
    idleMs.push(Date.now() - started);
  }
  await fit("lut", { lut: cube }, 6);
  const progress = await page.waitForFunction(() => {
    const p = document.getElementById("match-progress"), text = document.getElementById("match-status").textContent;
    return !p.hidden && p.value > 0 && /^fitting: \d+%/.test(text) && { value: p.value, text };
  }, null, { timeout: 30000 }).then((handle) => handle.jsonValue(), (e) => ({ error: e.message }));
  check(progress.value > 0 && progress.value <= 1, "the fit's progress shows in the page", JSON.stringify(progress));
  check((await request("POST", "/api/match/lut?name=x.cube", withToken, "x")).status === 409, "a second fit is refused while one runs");
  const busyMs = [];
  while ((await (await request("GET", "/api/match", withToken)).body.toString()).includes('"running"') && busyMs.length < 40) {
    const started = Date.now();
    await request("GET", "/api/preview?step=1", withToken);
    busyMs.push(Date.now() - started);
  }
  const median = (list) => [...list].sort((a, b) => a - b)[list.length >> 1];
  console.log(`whole 1920x1080 preview: idle median ${median(idleMs)} ms; while a fit runs median ${median(busyMs)} ms, ` +
    `max ${Math.max(...busyMs)} ms (${busyMs.length})`);
  check(busyMs.length > 0 && Math.max(...busyMs) < 2000, "the preview is answered within 2 s while a fit runs", busyMs.join(", "));
  await page.waitForFunction(() => !document.getElementById("match-report").hidden && window.grade.match &&
    window.grade.match.state === "done" && window.grade.idle(), null, { timeout: 60000 });
  const report = await page.textContent("#match-report");
  check(/\d+ stages? \(/.test(report) && report.includes("mean") && report.includes("95th") && report.includes("whole table") &&
    report.includes("held out"), "the report shows the stages, why, mean / 95th / max and the time", report);
  check(!(await page.evaluate(() => document.getElementById("match-dialog").open)), "the dialog closes when the fit is done");
  s = await state();
  check(s.stages.length >= 1 && s.stages.every((x) => ["RGB", "YCbCr"].includes(x.name)), "the fitted chain shows as ordinary stages",
    JSON.stringify(s.stages));
  const fitted = await chainNow();
  await page.click("#undo");
  s = await settle(s.version);
  check((await chainNow()) === untouched, "one undo puts back the chain from before the fit");
  await page.click("#redo");
  s = await settle(s.version);
  check((await chainNow()) === fitted, "redo brings the fitted chain back");
  await page.selectOption("#stages", "0");
  s = await settle(s.version);
  const moved = s.tracks[2] === 30 ? 31 : 30;
  await page.fill("#value-2", String(moved));
  await page.press("#value-2", "Enter");
  s = await settle(s.version);
  check(s.tracks[2] === moved, "a slider of the fitted chain moves like any other", `track 2 is ${s.tracks[2]}`);
  await previewMatchesApply("a fitted chain after a slider move");

  // A pair: a small picture and `apply` of a look on it.
  const before = path.join(workdir, "pair-before.png"), after = path.join(workdir, "pair-after.png");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=1", "-frames:v", "1", before]);
  run("apply", warm, before, after);
  const lastRun = await page.evaluate(() => window.grade.match.run);
  await fit("pair", { before, after }, 3);
  await page.waitForFunction((run) => window.grade.match.run > run && window.grade.idle(), lastRun, { timeout: 60000 });
  const pair = await page.evaluate(() => window.grade.match);
  check(pair.state === "done" && pair.report.measures[0].what === "picture" && pair.report.measures[0].mean < 2,
    "a pair fit on small pictures reaches the look", JSON.stringify(pair.report && pair.report.measures));
  await previewMatchesApply("a chain fitted to a pair");

  // The looks browser: a thumbnail per bundled look, each `apply` of the look on every K-th pixel.
  await page.click("#looks-open");
  await page.waitForFunction(() => document.getElementById("looks-grid").dataset.ready === "1", null, { timeout: 60000 });
  const names = await page.evaluate(() => [...document.querySelectorAll("#looks-grid button")].map((b) => b.dataset.look));
  check(["bleach-bypass", "cmyk-print", "teal-orange", "warm-film"].every((n) => names.includes(n)),
    "the looks browser lists the bundled looks", names.join(", "));
  const thumb = await page.evaluate(() => {
    const img = document.querySelector('#looks-grid button[data-look="teal-orange"] img');
    return { width: img.naturalWidth, height: img.naturalHeight, pixels: Array.from(window.grade.imagePixels(img)) };
  });
  const teal = path.join(workdir, "teal.png");
  run("apply", path.resolve("examples/teal-orange.json"), picture, teal);
  const raw = execFileSync("ffmpeg", ["-v", "error", "-i", teal, "-f", "rawvideo", "-pix_fmt", "rgba", "-"], { maxBuffer: 64 << 20 });
  const step = Math.ceil(1920 / 160), expected = [];
  for (let y = 0; y < 1080; y += step)
    for (let x = 0; x < 1920; x += step) expected.push(...raw.subarray((y * 1920 + x) * 4, (y * 1920 + x) * 4 + 4));
  check(thumb.width === 160 && thumb.height === 90 && thumb.pixels.length === expected.length &&
    thumb.pixels.every((v, i) => v === expected[i]), "a look's thumbnail is apply of the look on every 12th pixel",
    `${thumb.width}x${thumb.height}`);
  s = await state();
  await page.focus('#looks-grid button[data-look="teal-orange"]');
  await page.keyboard.press("Enter");
  s = await settle(s.version);
  check(s.stages.map((x) => x.name).join(",") === "HSV,HSV,RGB" &&
    !(await page.evaluate(() => document.getElementById("looks-dialog").open)), "Enter on a look opens it as the chain",
    JSON.stringify(s.stages.map((x) => x.name)));
  await previewMatchesApply("a look opened from the looks browser");
  await page.click("#looks-open");
  await page.waitForFunction(() => document.getElementById("looks-grid").dataset.ready === "1", null, { timeout: 60000 });
  await page.click('#looks-grid button[data-look="warm-film"]', { modifiers: ["Shift"] });
  s = await settle(s.version);
  check(s.stages.map((x) => x.name).join(",") === "HSV,HSV,RGB,RGB", "Shift+click adds a look's stages after the chain's",
    JSON.stringify(s.stages.map((x) => x.name)));
  await page.click("#undo");
  s = await settle(s.version);
  check(s.stages.length === 3, "one undo takes the added look away");
  // "Open LUT…" goes to the Match dialog's LUT mode.
  await page.click("#looks-open");
  await page.click("#looks-lut");
  check(await page.evaluate(() => document.getElementById("match-dialog").open &&
    document.querySelector("input[name=match-mode]:checked").value === "lut" && document.activeElement.id === "match-lut"),
    "Open LUT in the looks browser opens Match in its LUT mode");
  await page.keyboard.press("Escape");
  // The chain as it was, for the steps after these.
  const restore = path.join(workdir, "before-match.json");
  writeFileSync(restore, untouched);
  s = await state();
  await page.setInputFiles("#open-chain", restore);
  s = await settle(s.version);
  await page.selectOption("#stages", String(startCurrent));
  await settle(s.version);
}
// ---- end of Match… and the looks browser ----

// ---- Video transport: play, frame steps, jumps on 1080p H.264 ----
// A clip made here (1920x1080, a keyframe every 50 frames, B-frames) and the phone clip when it is
// installed: frames reached by stepping (forward, back across a keyframe), by jumping and by
// playing are each the frame of that number, graded as `tonalith apply` grades it; playback shows
// consecutive frames no faster than the clip; a decoder killed mid-clip and a file cut short leave
// a message and a server that answers, and no ffmpeg behind. Prints the latencies and the frames
// a second played (reported, not asserted: only "answered within 5 s").
async function videoTransport(browser, startChain) {
  const made = path.join(workdir, "transport1080.mp4");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "120",
    "-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-bf", "2",
    "-pix_fmt", "yuv420p", made]);
  await transportOn(browser, startChain, made, "1080p H.264 (testsrc2, keyframe every 50)", true);
  const phone = "/usr/share/forensics-samples/original-files/movie1/VID_20191220_170832.mp4";
  if (existsSync(phone)) await transportOn(browser, startChain, phone, "phone clip", false);
  else console.log(`skipped: the phone clip ${phone} is not installed (forensics-samples-files)`);
}

// The processes a server started (by their parent in /proc), and the state of each ("Z": a zombie).
function childrenOf(pid) {
  const found = [];
  for (const entry of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const status = readFileSync(`/proc/${entry}/status`, "utf8");
      if (Number(/PPid:\s+(\d+)/.exec(status)[1]) !== pid) continue;
      found.push({ pid: Number(entry), state: /State:\s+(\S)/.exec(status)[1], name: /Name:\s+(\S+)/.exec(status)[1] });
    } catch (e) { /* ended meanwhile */ }
  }
  return found;
}
const aliveProcess = (pid) => { try { return !/State:\s+Z/.test(readFileSync(`/proc/${pid}/status`, "utf8")); } catch (e) { return false; } };

async function transportOn(browser, startChain, clip, label, full) {
  const server = spawn(tonalith, ["grade", clip, startChain], { stdio: ["ignore", "pipe", "inherit"] });
  const page = await browser.newPage({ viewport: { width: 1500, height: 900 } });
  page.on("pageerror", (e) => check(false, `${label}: no error in the page`, e.message));
  const cutCopy = path.join(workdir, "transport-cut.mkv");
  try {
    const url = await new Promise((resolve, reject) => {
      let text = "";
      server.stdout.on("data", (chunk) => {
        text += chunk;
        const found = text.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}/);
        if (found) resolve(found[0]);
      });
      server.on("exit", (code) => reject(new Error(`tonalith grade on ${clip} exited with ${code}`)));
    });
    await page.goto(url);
    await page.waitForFunction(() => document.body.dataset.ready === "1" && window.grade.idle(), null, { timeout: 60000 });
    const frames = await page.evaluate(() => window.grade.state.video.frames);
    const rate = await page.evaluate(() => window.grade.state.video.rate);
    await page.focus("#stage");
    const shownFrame = () => page.evaluate(() => window.grade.state.video.frame);
    // Waits for frame `target` on the screen, everything settled; the time from `act` on.
    async function timed(act, target) {
      const started = Date.now();
      await act();
      await page.waitForFunction((t) => window.grade.state.video.frame === t && window.grade.idle() &&
        !window.grade.transport.playing, target, { timeout: 60000, polling: "raf" });
      return Date.now() - started;
    }
    const press = (key) => () => page.keyboard.press(key);
    const jumpTo = (n) => () => page.evaluate((v) => {
      const input = document.getElementById("frame-number");
      input.value = v;
      input.dispatchEvent(new Event("change"));
    }, n);
    const afterHash = () => page.evaluate(async () => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256",
      window.grade.after.data)), (b) => b.toString(16).padStart(2, "0")).join(""));
    // The graded frame the page saves, against apply of that frame cut out by ffmpeg on its own.
    const exact = new Map();
    async function matchesApply(n, how) {
      const saved = Buffer.from(await page.evaluate(async () => {
        const response = await fetch("/api/frame.y4m", { headers: { "X-Tonalith-Token": token } });
        return Array.from(new Uint8Array(await response.arrayBuffer()));
      }));
      const cut = path.join(workdir, "transport-frame.y4m"), reference = path.join(workdir, "transport-graded.y4m");
      execFileSync("ffmpeg", ["-v", "error", "-y", "-i", clip, "-map", "0:v:0", "-vf", `select=eq(n\\,${n})`, "-frames:v", "1",
        "-fps_mode", "passthrough", "-f", "yuv4mpegpipe", "-strict", "-1", cut]);
      run("apply", startChain, cut, reference);
      const payload = (b) => b.subarray(b.indexOf("FRAME"));
      const same = payload(saved).equals(payload(readFileSync(reference)));
      check(same, `${label}: frame ${n} reached by ${how} is the clip's frame ${n} as tonalith apply grades it`,
        same ? "" : `the page is at ${JSON.stringify(await page.evaluate(() => window.grade.state.video))}, ` +
          `its error "${await page.textContent("#error")}"`);
      exact.set(n, await afterHash());
    }
    const next = [], tens = [], jumps = [];
    for (let i = 1; i <= (full ? 8 : 5); i++) next.push(await timed(press("ArrowRight"), i));
    await matchesApply(await shownFrame(), "single steps");
    const tenSteps = full ? 6 : 3;
    for (let i = 0, at = await shownFrame(); i < tenSteps; i++) tens.push(await timed(press("Shift+ArrowRight"), at += 10));
    await matchesApply(await shownFrame(), "steps of ten");
    // Back across a keyframe: from just after one, three single steps back.
    const keyframe = full ? 50 : Math.min(frames - 4, 31);
    jumps.push(await timed(jumpTo(keyframe + 1), keyframe + 1));
    for (let n = keyframe; n >= keyframe - 2; n--) next.push(await timed(press("ArrowLeft"), n));
    await matchesApply(keyframe - 2, "steps back across a keyframe");
    const targets = full ? [97, 13, 110, 45, 70, 3, 49, 88, 26, 61] : [Math.floor(frames * 0.8), 7, Math.floor(frames / 2), frames - 1];
    for (const n of targets) jumps.push(await timed(jumpTo(n), n));
    await matchesApply(targets[targets.length - 1], "a jump");
    jumps.push(await timed(press("Home"), 0));
    jumps.push(await timed(press("End"), frames - 1));
    // The same frame reached another way shows the same preview.
    await timed(jumpTo(keyframe - 2), keyframe - 2);
    check(exact.get(keyframe - 2) === await afterHash(), `${label}: a frame reached by a jump shows as reached by steps back`);

    // Play a second and pause: from early enough that the clip cannot end within the second (it
    // plays no faster than its own rate), or a second press would start it again from the first.
    const playFrom = Math.max(0, Math.min(20, frames - 2 - Math.ceil(rate * 1.5)));
    await timed(jumpTo(playFrom), playFrom);
    await page.keyboard.press("Space");
    await page.waitForTimeout(1000);
    await page.keyboard.press("Space");
    await page.waitForFunction(() => !window.grade.transport.playing && window.grade.idle(), null, { timeout: 60000 });
    const played = await page.evaluate(() => window.grade.transport.played);
    const pausedAt = await shownFrame();
    const consecutive = played.every((p, i) => p.frame === playFrom + 1 + i);
    const seconds = played.length > 1 ? (played[played.length - 1].at - played[0].at) / 1000 : 0;
    const fps = seconds > 0 ? (played.length - 1) / seconds : 0;
    check(played.length >= 2 && consecutive, `${label}: playing shows the frames one after another`,
      played.map((p) => p.frame).join(","));
    check(fps <= rate * 1.1, `${label}: playing is never faster than the clip`, `${fps.toFixed(1)} of ${rate.toFixed(2)} fps`);
    check(pausedAt === played[played.length - 1].frame, `${label}: pause stops at the frame on the screen`,
      `${pausedAt}, last shown ${played[played.length - 1].frame}`);
    await matchesApply(pausedAt, "playing");
    const counter = await page.evaluate(() => [document.getElementById("frame-number").value, document.getElementById("frame").value,
      document.getElementById("frame-time").textContent]);
    check(counter[0] === String(pausedAt) && counter[1] === String(pausedAt) && /^0:0\d\.\d{3}/.test(counter[2]),
      `${label}: the frame counter, the scrubber and the clock follow`, counter.join(" | "));

    const stats = (list) => {
      const sorted = [...list].sort((a, b) => a - b);
      return `median ${sorted[sorted.length >> 1]} ms, worst ${sorted[sorted.length - 1]} ms (${sorted.length})`;
    };
    console.log(`${label}, ${frames} frames: next frame ${stats(next)}; step of 10 ${stats(tens)}; jump ${stats(jumps)}; ` +
      `played ${played.length} frames at ${fps.toFixed(1)} fps (clip ${rate.toFixed(2)} fps)`);
    check([...next, ...tens, ...jumps].every((ms) => ms < 5000), `${label}: every frame change answered within 5 s`);
    if (!full) return;

    // A decoder killed mid-clip: the next frame comes all the same, the dead one is waited for.
    // On a server of its own, whose decoder is known to be open after a first jump.
    server.kill("SIGINT");
    await new Promise((resolve) => server.on("exit", resolve));
    const killServer = spawn(tonalith, ["grade", clip, startChain], { stdio: ["ignore", "pipe", "inherit"] });
    const killUrl = await new Promise((resolve, reject) => {
      let text = "";
      killServer.stdout.on("data", (chunk) => {
        text += chunk;
        const found = text.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}/);
        if (found) resolve(found[0]);
      });
      killServer.on("exit", (code) => reject(new Error(`tonalith grade on ${clip} exited with ${code}`)));
    });
    await page.goto(killUrl);
    await page.waitForFunction(() => document.body.dataset.ready === "1" && window.grade.idle(), null, { timeout: 60000 });
    await page.focus("#stage");
    const decoders = () => childrenOf(killServer.pid).filter((c) => c.name === "ffmpeg");
    await timed(jumpTo(60), 60);
    const [decoder] = decoders();
    check(!!decoder && decoder.state !== "Z", "an ffmpeg is left open for the clip", JSON.stringify(childrenOf(killServer.pid)));
    if (decoder) process.kill(decoder.pid, "SIGKILL");
    await page.waitForTimeout(1000);
    check(!childrenOf(killServer.pid).some((c) => c.state === "Z"), "a killed ffmpeg is not left a zombie",
      JSON.stringify(childrenOf(killServer.pid)));
    await timed(press("ArrowRight"), 61);
    await matchesApply(61, "a step after its decoder was killed");
    await timed(jumpTo(90), 90);
    const open = decoders().map((c) => c.pid);
    killServer.kill("SIGINT");
    await new Promise((resolve) => killServer.on("exit", resolve));
    check(open.length > 0 && open.every((pid) => !aliveProcess(pid)), "every ffmpeg ends with the server", open.join(","));

    // The clip (in Matroska, whose header comes first) cut short after the server read its frames: a jump past the cut says so on the
    // page, and the server answers on.
    execFileSync("ffmpeg", ["-v", "error", "-y", "-i", clip, "-c", "copy", cutCopy]);
    const cutServer = spawn(tonalith, ["grade", cutCopy, startChain], { stdio: ["ignore", "pipe", "inherit"] });
    try {
      const cutUrl = await new Promise((resolve, reject) => {
        let text = "";
        cutServer.stdout.on("data", (chunk) => {
          text += chunk;
          const found = text.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}/);
          if (found) resolve(found[0]);
        });
        cutServer.on("exit", (code) => reject(new Error(`tonalith grade on the cut clip exited with ${code}`)));
      });
      await page.goto(cutUrl);
      await page.waitForFunction(() => document.body.dataset.ready === "1" && window.grade.idle(), null, { timeout: 60000 });
      execFileSync("truncate", ["-s", String(Math.floor(readFileSync(cutCopy).length / 3)), cutCopy]);
      await jumpTo(110)();
      await page.waitForFunction(() => document.getElementById("error").textContent !== "" && window.grade.idle(), null,
        { timeout: 60000 });
      const message = await page.textContent("#error");
      check(/transport-cut\.mkv/.test(message), "a jump past the cut names the file on the page", message);
      await page.focus("#stage");
      await timed(press("ArrowRight"), 1);
      check(!childrenOf(cutServer.pid).some((c) => c.state === "Z"), "the cut clip leaves no zombie ffmpeg",
        JSON.stringify(childrenOf(cutServer.pid)));
    } finally {
      cutServer.kill("SIGINT");
    }
  } finally {
    await page.close();
    server.kill("SIGINT");
  }
}
// ---- end of video transport ----

let browser;
try {
  const refusals = [
    ["no token", "GET", "/api/state", {}, undefined, 401],
    ["wrong token", "GET", "/api/state", { "X-Tonalith-Token": "0".repeat(64) }, undefined, 401],
    ["page without token", "GET", "/", {}, undefined, 401],
    ["foreign Origin", "POST", "/api/button", { ...withToken, Origin: "http://evil.example" }, '{"name":"add"}', 403],
    ["foreign Origin on the same port", "GET", "/api/state", { ...withToken, Origin: `http://evil.example:${address.port}` }, undefined, 403],
    ["rebinding Host name", "GET", "/api/state", { ...withToken, Host: `evil.example:${address.port}` }, undefined, 403],
    ["malformed body", "POST", "/api/track", withToken, "{", 400],
    ["track out of range", "POST", "/api/track", withToken, '{"track":3,"value":9999}', 400],
    ["track number out of range", "POST", "/api/track", withToken, '{"track":16,"value":0}', 400],
    ["value not an integer", "POST", "/api/track", withToken, '{"track":3,"value":"7"}', 400],
    ["no such stage", "POST", "/api/select", withToken, '{"stage":5}', 400],
    ["no such model", "POST", "/api/model", withToken, '{"model":4}', 400],
    ["no such button", "POST", "/api/button", withToken, '{"name":"format"}', 400],
    ["preview step 0", "GET", "/api/preview?step=0", withToken, undefined, 400],
    ["preview step too large", "GET", "/api/preview?step=17", withToken, undefined, 400],
    ["preview step not a number", "GET", "/api/preview?step=2x", withToken, undefined, 400],
    ["original step negative", "GET", "/api/original?step=-1", withToken, undefined, 400],
    ["preview rectangle beside the picture", "GET", "/api/preview?step=1&x=1920&w=10", withToken, undefined, 400],
    ["preview rectangle not a number", "GET", "/api/preview?step=1&y=-3", withToken, undefined, 400],
    ["a slider move asking for a step out of range", "POST", "/api/track?step=0", withToken, '{"track":3,"value":7}', 400],
    ["a slider move asking for a rectangle beside the picture", "POST", "/api/track?step=2&y=540", withToken,
      '{"track":3,"value":7}', 400],
    ["nothing to undo", "POST", "/api/undo", withToken, "{}", 400],
    ["nothing to redo", "POST", "/api/redo", withToken, "{}", 400],
    ["a slider move continuing nothing but a string", "POST", "/api/track", withToken, '{"track":3,"value":7,"continues":"yes"}', 400],
    ["a hue strip past a turn", "GET", "/api/hue-strip.png?from=0&to=400", withToken, undefined, 400],
    ["a hue strip backwards", "GET", "/api/hue-strip.png?from=20&to=10", withToken, undefined, 400],
    ["a hue strip not in degrees", "GET", "/api/hue-strip.png?from=0x&to=10", withToken, undefined, 400],
  ];
  const before = (await request("GET", "/api/state", withToken)).body.toString();
  for (const [what, method, p, headers, body, status] of refusals) {
    const res = await request(method, p, headers, body);
    check(res.status === status, `refused: ${what}`, `status ${res.status}, expected ${status}`);
  }
  const after = (await request("GET", "/api/state", withToken)).body.toString();
  check(before === after, "refused requests change nothing");
  check(JSON.parse(before).stages.length === 2, "the chain on the command line is loaded", before.slice(0, 120));

  browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox"] });
  const page = await browser.newPage({ viewport: { width: 1500, height: 900 }, acceptDownloads: true });
  page.on("pageerror", (e) => check(false, "no error in the page", e.message));
  await page.goto(address.url);
  await page.waitForFunction(() => document.body.dataset.ready === "1" && window.grade.idle());
  check(!(await page.evaluate(() => location.search)), "the token leaves the address bar");

  const state = () => page.evaluate(() => window.grade.state);
  // Waits until the dialog moved past `version` and the preview shows it.
  async function settle(version) {
    await page.waitForFunction((v) => window.grade.state.version > v && window.grade.idle(), version);
    return state();
  }
  async function download(button, name) {
    const [file] = await Promise.all([page.waitForEvent("download", { timeout: 60000 }), page.click(button)])
      .catch(async (e) => { throw new Error(`${button}: ${e.message}; the page says: ${await page.textContent("#error")}`); });
    const target = path.join(workdir, name);
    await file.saveAs(target);
    return target;
  }
  // The preview's pixels against `tonalith apply` on the chain the page saves. At 1:1 the page
  // holds the rectangle of the picture its window shows (and a margin): that rectangle of apply's.
  async function previewMatchesApply(what, source = picture) {
    const chain = await download("#save-json", "page.json");
    const reference = path.join(workdir, "reference.png");
    run("apply", chain, source, reference);
    // The reference as raw RGBA rows, unpacked by ffmpeg; the page's ImageData bytes are hashed
    // where they are.
    const raw = execFileSync("ffmpeg", ["-v", "error", "-i", reference, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
      { maxBuffer: 64 << 20 });
    const result = await page.evaluate(async () => {
      const hex = async (data) => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", data)),
        (b) => b.toString(16).padStart(2, "0")).join("");
      const a = window.grade.after, o = window.grade.before, v = window.grade.afterView;
      // The original's pixels under the same rectangle.
      const under = new Uint8Array(v.w * v.h * 4);
      for (let row = 0; row < v.h; row++)
        under.set(o.data.subarray(((v.y + row) * o.width + v.x) * 4, ((v.y + row) * o.width + v.x + v.w) * 4), row * v.w * 4);
      return { after: await hex(a.data), before: await hex(under), size: a.data.length, view: v };
    });
    const v = result.view;
    const rows = [];
    for (let y = v.y; y < v.y + v.h; y++) rows.push(raw.subarray((y * 1920 + v.x) * 4, (y * 1920 + v.x + v.w) * 4));
    const expected = createHash("sha256").update(Buffer.concat(rows)).digest("hex");
    check(v.step === 1 && result.size === v.w * v.h * 4 && result.after === expected, `${what}: preview equals tonalith apply`,
      `${v.w}x${v.h} at ${v.x},${v.y}, ${result.size} bytes in the page`);
    check(result.after !== result.before, `${what}: the preview is graded, not the original`);
    return raw;
  }
  const scrollStage = (x, y) => page.evaluate(([x, y]) => document.getElementById("stage").scrollTo(x, y), [x, y]);
  // Every step-th pixel of every step-th row of 1920x1080 RGBA rows.
  const sampled = (raw, step) => {
    const rows = [];
    for (let y = 0; y < 1080; y += step)
      for (let x = 0; x < 1920; x += step) rows.push(raw.subarray((y * 1920 + x) * 4, (y * 1920 + x) * 4 + 4));
    return Buffer.concat(rows);
  };
  const shownPixels = () => page.evaluate(async () => {
    const hex = async (data) => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", data)),
      (b) => b.toString(16).padStart(2, "0")).join("");
    const a = window.grade.after;
    return { step: window.grade.afterStep, width: a.width, height: a.height, after: await hex(a.data),
      beforeStep: window.grade.beforeStep, beforeWidth: window.grade.before.width };
  });

  // The fit view (as the page opens) shows the picture scaled down, from every K-th pixel; the
  // exact comparisons with `tonalith apply` run at 1:1, K = 1.
  const fitted = await shownPixels();
  check(fitted.step >= 2 && fitted.width === Math.ceil(1920 / fitted.step) && fitted.height === Math.ceil(1080 / fitted.step) &&
    fitted.beforeStep === fitted.step && fitted.beforeWidth === fitted.width,
    "the fit view asks for every K-th pixel, K >= 2", JSON.stringify(fitted));
  await page.click("#actual");
  await page.waitForFunction(() => window.grade.idle());
  check((await shownPixels()).step === 1, "1:1 asks for every pixel");
  const loaded = await previewMatchesApply("as loaded");
  {
    // 1:1 sends the part the window shows; scrolled to the far corner, the page asks for that part.
    const shownPart = await page.evaluate(() => window.grade.afterView);
    check(shownPart.x === 0 && shownPart.y === 0 && shownPart.w < 1920 && shownPart.h < 1080,
      "1:1 asks for the part of the picture the window shows", JSON.stringify(shownPart));
    await scrollStage(1e6, 1e6);
    await page.waitForFunction(() => window.grade.idle());
    const corner = await page.evaluate(() => window.grade.afterView);
    check(corner.x > 0 && corner.y > 0 && corner.x + corner.w === 1920 && corner.y + corner.h === 1080,
      "scrolled to the far corner, the page asks for the corner", JSON.stringify(corner));
    await previewMatchesApply("scrolled to the far corner");
    await scrollStage(0, 0);
    await page.waitForFunction(() => window.grade.idle());
  }
  check(createHash("sha256").update(sampled(loaded, fitted.step)).digest("hex") === fitted.after,
    `the fit view's preview equals tonalith apply at every K-th pixel, K = ${fitted.step}`);

  // ---- Stage views: curves, hue-window mask, scopes ----
  const viewIds = ["curves", "scope-histogram-after", "scope-waveform-after", "scope-vectorscope-after"];
  const beforeIds = ["scope-histogram-before", "scope-waveform-before", "scope-vectorscope-before"];
  // Waits for the views to show the state the preview shows; returns each image's size, version and pixels' digest.
  async function views(ids) {
    await page.waitForFunction(() => window.grade.viewsIdle(), null, { timeout: 60000 });
    return page.evaluate((list) => {
      const out = {};
      for (const id of list) {
        const img = document.getElementById(id);
        if (!img.src.startsWith("blob:") || !img.naturalWidth) { out[id] = null; continue; }
        // The drawn pixels, as a digest (FNV-1a over RGBA).
        const rgba = window.grade.imagePixels(img);
        let hash = 0x811c9dc5;
        for (let i = 0; i < rgba.length; i++) hash = Math.imul(hash ^ rgba[i], 16777619) >>> 0;
        out[id] = { size: `${img.naturalWidth}x${img.naturalHeight}`, version: Number(img.dataset.version), data: hash };
      }
      return out;
    }, ids);
  }
  const initialViews = await views([...viewIds, ...beforeIds]);
  const shownVersion = await page.evaluate(() => window.grade.previewVersion);
  for (const id of [...viewIds, ...beforeIds])
    check(initialViews[id] !== null, `the page shows ${id}`, initialViews[id] ? initialViews[id].size : "missing");
  for (const [id, size] of [["scope-histogram-after", "256x636"], ["scope-waveform-after", "1920x256"],
    ["scope-vectorscope-after", "256x256"]])
    check(initialViews[id] && initialViews[id].size === size, `${id} is laid out as FFmpeg's`, initialViews[id] && initialViews[id].size);
  check(viewIds.every((id) => initialViews[id] && initialViews[id].version === shownVersion),
    "the views show the state the preview shows");
  check(await page.evaluate(() => document.getElementById("views-mask").hidden), "no mask for an RGB stage");
  {
    // The vectorscope of the picture as loaded against FFmpeg's of the same file: every point lit
    // in one is lit in the other within one position (their RGB to Y'CbCr may round differently).
    const raw = execFileSync("ffmpeg", ["-v", "error", "-i", picture, "-vf", "format=yuv444p,vectorscope",
      "-pix_fmt", "yuv444p", "-f", "rawvideo", "-"], { maxBuffer: 1 << 24 });
    const theirs = raw.subarray(0, 65536);
    const ours = await page.evaluate(async () => {
      const img = document.getElementById("scope-vectorscope-before");
      const rgba = window.grade.imagePixels(img);
      return Array.from({ length: 65536 }, (_, i) => rgba[4 * i + 1]);
    });
    const near = (lit, i) => {
      const x = i % 256, y = Math.floor(i / 256);
      for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) {
        const u = x + dx, v = y + dy;
        if (u >= 0 && u < 256 && v >= 0 && v < 256 && lit(v * 256 + u)) return true;
      }
      return false;
    };
    let strays = 0, missing = 0, lit = 0;
    for (let i = 0; i < 65536; i++) {
      if (ours[i] > 0) { lit++; if (!near((j) => theirs[j] > 0, i)) strays++; }
      if (theirs[i] > 0 && !near((j) => ours[j] > 0, i)) missing++;
    }
    check(lit > 100 && strays === 0 && missing === 0, "the vectorscope's dots land where FFmpeg's vectorscope puts them",
      `${lit} points lit, ${strays} not in FFmpeg's, ${missing} of FFmpeg's not here`);
  }
  {
    // The views fit the window, at 1500x900 and at 1280x720, each scope under its graticule; the
    // curves enlarge to be read, by click or keyboard, and Escape puts them back.
    for (const [width, height] of [[1280, 720], [1500, 900]]) {
      await page.setViewportSize({ width, height });
      await page.waitForFunction(() => window.grade.idle());
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const fit = await page.evaluate(() => {
        const views = document.getElementById("views");
        const boxes = [...views.querySelectorAll("figure:not([hidden]) img")].map((img) => {
          const r = img.getBoundingClientRect();
          return { id: img.id, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
        });
        const graticules = [...views.querySelectorAll(".scope")].map((span) => {
          const a = span.querySelector("img").getBoundingClientRect(), b = span.querySelector("svg").getBoundingClientRect();
          return Math.abs(a.left - b.left) + Math.abs(a.top - b.top) + Math.abs(a.width - b.width) + Math.abs(a.height - b.height);
        });
        return { boxes, graticules, innerWidth, innerHeight, scroll: views.scrollWidth - views.clientWidth };
      });
      const out = fit.boxes.filter((b) => b.right > fit.innerWidth + 0.5 || b.bottom > fit.innerHeight + 0.5 || b.height < 40);
      // Side by side, in one row.
      const row = new Set(fit.boxes.map((b) => Math.round(b.bottom))).size === 1;
      check(fit.boxes.length === 7 && out.length === 0 && fit.scroll <= 0 && row, `the views fit a ${width}x${height} window, in one row`,
        JSON.stringify(out.length ? out : fit.boxes.map((b) => `${b.id} ${Math.round(b.right)},${Math.round(b.bottom)}`)));
      check(fit.graticules.length === 6 && fit.graticules.every((d) => d < 1), `each scope lies under its graticule at ${width}x${height}`,
        JSON.stringify(fit.graticules));
    }
    const curvesWidth = () => page.evaluate(() => document.getElementById("curves").getBoundingClientRect().width);
    const small = await curvesWidth();
    await page.focus("#curves-toggle");
    await page.keyboard.press("Enter");
    const large = await curvesWidth();
    await page.keyboard.press("Escape");
    const back = await curvesWidth();
    await page.click("#curves-toggle");
    const clicked = await curvesWidth();
    await page.click("#curves-toggle");
    check(large > 1000 && large > 2 * small && Math.abs(back - small) < 1 && clicked === large && await curvesWidth() === small,
      "the curves enlarge by keyboard or click, and go back", `${small} -> ${large} -> ${back}; clicked ${clicked}`);
  }
  // ---- end of stage views ----

  // Mouse: a click on R(off)'s slider, three quarters along.
  let s = await state();
  const box = await page.locator("#track-0").boundingBox();
  await page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
  s = await settle(s.version);
  check(s.tracks[0] > 100 && s.tracks[0] <= 256, "a mouse click moves R(off)", `R(off) = ${s.tracks[0]}`);
  // ---- Stage views after a slider move ----
  {
    const moved = await views([...viewIds, ...beforeIds]);
    for (const id of viewIds)
      check(moved[id] && moved[id].data !== initialViews[id].data && moved[id].version === s.version,
        `${id} follows the slider move`);
    for (const id of beforeIds)
      check(moved[id] && moved[id].data === initialViews[id].data, `${id} stays as loaded`);
  }
  // ---- end of stage views ----
  await previewMatchesApply("after a mouse move");

  // Keyboard: G(gamm) up five steps, one at a time, each waited for; the page times each move.
  await page.focus("#track-8");
  const g0 = s.tracks[8];
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press("ArrowRight");
    s = await settle(s.version);
  }
  check(s.tracks[8] === g0 + 5, "arrow keys step G(gamm)", `${g0} -> ${s.tracks[8]}`);
  await previewMatchesApply("after keyboard moves");

  // The number field.
  await page.fill("#value-10", "-40");
  await page.press("#value-10", "Enter");
  s = await settle(s.version);
  check(s.tracks[10] === -40, "the number field sets B(off)", `B(off) = ${s.tracks[10]}`);

  // The link box (on by default): moving R(upper) carries R(lower) along.
  check(s.link === true, "the link box starts on");
  await page.fill("#value-2", "40");
  await page.press("#value-2", "Enter");
  s = await settle(s.version);
  check(s.tracks[1] === 40 && s.tracks[2] === 40, "linked: R(upper) 40 sets R(lower)", `${s.tracks[1]}, ${s.tracks[2]}`);
  {
    // The link box says which pairs it ties, marks them, and flashes the partner a move carried along.
    const linkShown = await page.evaluate(() => ({ pairs: document.getElementById("link-pairs").textContent,
      flashes: window.grade.flashes.slice(), flashing: document.getElementById("track-1").closest(".track").classList.contains("flash"),
      linked: [...document.querySelectorAll(".track.linked input[type=range]")].map((e) => e.id).join() }));
    check(linkShown.pairs === "ties R · G · B" && linkShown.linked ===
      "track-1,track-2,track-6,track-7,track-11,track-12", "the link box names and marks the pairs it ties", JSON.stringify(linkShown));
    check(linkShown.flashes[1] === 1 && linkShown.flashing && linkShown.flashes.every((n, t) => t === 1 || n === 0),
      "R(lower), carried along by R(upper), flashes; nothing else does", JSON.stringify(linkShown.flashes));
  }
  await page.click("#link");
  s = await settle(s.version);
  await page.fill("#value-2", "60");
  await page.press("#value-2", "Enter");
  s = await settle(s.version);
  check(s.tracks[1] === 40 && s.tracks[2] === 60, "unlinked: R(upper) moves alone", `${s.tracks[1]}, ${s.tracks[2]}`);

  // The plug-in clamps when the model changes: B(off) 200 becomes H(width) 180 under HSV.
  await page.fill("#value-10", "200");
  await page.press("#value-10", "Enter");
  s = await settle(s.version);
  await page.selectOption("#model", "3");
  s = await settle(s.version);
  check(s.stages[0].name === "HSV" && s.labels[10] === "H(width)" && s.tracks[10] === 180,
    "model change to HSV: list entry, labels and the plug-in's clamp", `${s.stages[0].name} ${s.labels[10]} ${s.tracks[10]}`);
  check(s.ranges[10][0] === 0 && s.ranges[10][1] === 180, "H(width)'s slider runs 0..180", JSON.stringify(s.ranges[10]));

  // Stages: select the second, add, delete, reset.
  await page.selectOption("#stages", "1");
  s = await settle(s.version);
  check(s.current === 1 && s.model === 3 && s.tracks[0] === 30 && s.tracks[8] === 64,
    "selecting stage 2 loads its tracks", `current ${s.current}, H(offs) ${s.tracks[0]}, S(con2) ${s.tracks[8]}`);
  {
    // What each slider does, on hover and in the line under the sliders; the two H(degree) told
    // apart; the hue sliders' strips of the colours they pick.
    await page.hover("#track-9");
    const help = await page.evaluate(() => ({ line: document.getElementById("track-help").textContent,
      title: document.getElementById("track-9").closest(".track").title,
      names: [1, 9].map((t) => document.getElementById("track-" + t).getAttribute("aria-label")),
      labels: [1, 9].map((t) => document.querySelector(`label[for=track-${t}]`).textContent) }));
    const listing = run("models", "HSV").toString();
    const meaning9 = listing.split("\n").find((l) => /^\s+9\s/.test(l)).replace(/^\s+9\s+\S+\s+\S+\s+\S+\s+/, "");
    check(help.title === meaning9 && help.line === `H(degree) (window): ${meaning9}`,
      "hovering a slider shows what it does, as tonalith models says", JSON.stringify(help));
    check(help.names[0] !== help.names[1] && help.labels[0] !== help.labels[1] && help.labels.every((l) => l.startsWith("H(degree)")),
      "the two H(degree) sliders are told apart", JSON.stringify(help));
    await page.focus("#value-11");
    const focusedHelp = await page.textContent("#track-help");
    check(focusedHelp.startsWith("H(slope): "), "focusing a slider's field shows its meaning too", focusedHelp);
    await page.waitForFunction(() => [1, 9].every((t) => { const i = document.getElementById("strip-" + t);
      return !i.hidden && i.complete && i.naturalWidth > 0; }));
    const strips = await page.evaluate(() => {
      const pixel = (img, x) => {
        const c = new OffscreenCanvas(img.naturalWidth, 1), g = c.getContext("2d");
        g.drawImage(img, 0, 0);
        return Array.from(g.getImageData(x, 0, 1, 1).data.slice(0, 3));
      };
      const window9 = document.getElementById("strip-9"), map1 = document.getElementById("strip-1");
      return { widths: [map1.naturalWidth, window9.naturalWidth], blue: pixel(window9, 0), red: pixel(window9, 109),
        green: pixel(window9, 232), mapRed: pixel(map1, 360 + 109), shown: [...document.querySelectorAll("img.strip")]
          .filter((i) => !i.hidden).map((i) => i.id).join() };
    });
    const [blue, red, green, mapRed] = [strips.blue, strips.red, strips.green, strips.mapRed];
    check(strips.shown === "strip-1,strip-9" && strips.widths[0] === 721 && strips.widths[1] === 361,
      "the hue sliders carry a strip, a pixel a degree of their range", JSON.stringify(strips));
    check(blue[2] > blue[0] && blue[2] > blue[1] && red[0] > red[1] + 60 && red[0] > red[2] + 60 &&
      green[1] > green[0] + 40 && green[1] > green[2] + 40 && mapRed.join() === red.join(),
      "the strips show the plug-in's wheel: 0 blue, 109 red, 232 green", JSON.stringify(strips));
  }
  // ---- Stage views: an HSV stage shows its hue window ----
  {
    const maskOf = async () => {
      const shown = await views(["mask", "curves"]);
      const lit = await page.evaluate(async () => {
        const img = document.getElementById("mask");
        const rgba = window.grade.imagePixels(img);
        let white = 0, black = 0;
        for (let i = 0; i < rgba.length; i += 4) { white += rgba[i] === 255; black += rgba[i] === 0; }
        return { white, black, hidden: document.getElementById("views-mask").hidden };
      });
      return { ...shown, ...lit };
    };
    const first = await maskOf();
    // Sent at about the size it is shown: every third pixel of every third row of 1920x1080.
    check(!first.hidden && first.mask && first.mask.size === "640x360" && first.mask.version === s.version,
      "an HSV stage shows its hue-window mask", first.mask && first.mask.size);
    check(first.white > 0 && first.black > 0, "the mask shows where the window acts and where not",
      `${first.white} white, ${first.black} black pixels`);
    await page.fill("#value-10", "90");
    await page.press("#value-10", "Enter");
    s = await settle(s.version);
    const wider = await maskOf();
    check(wider.white > first.white && wider.mask.data !== first.mask.data && wider.curves.data !== first.curves.data,
      "a wider H(width) widens the mask and changes the curves", `${first.white} -> ${wider.white} white pixels`);
  }
  // ---- end of stage views ----
  await page.click("#add");
  s = await settle(s.version);
  check(s.stages.length === 3 && s.current === 2 && s.model === 0 && s.tracks.every((v) => v === 0) &&
    s.labels[0] === "R(off)" && s.labels[15] === "", "add: a new RGB stage, selected, zero", JSON.stringify(s.tracks));
  await page.click("#delete");
  s = await settle(s.version);
  check(s.stages.length === 2 && s.current === 1 && s.model === 3 && s.tracks[0] === 30,
    "delete the last stage: the one before is selected", `count ${s.stages.length}, current ${s.current}`);
  await page.click("#reset");
  s = await settle(s.version);
  check(s.stages.length === 2 && s.model === 3 && s.tracks.every((v) => v === 0) && s.labels[0] === "H(offs)",
    "reset: tracks zero, model and labels kept");
  await page.fill("#value-4", "-30");
  await page.press("#value-4", "Enter");
  s = await settle(s.version);
  await previewMatchesApply("after stage edits");

  // ---- Undo and redo ----
  // Every kind of change, made in the page, undone and redone by keys and buttons: each time the
  // stored block and the preview equal those the page had before (after) the change, byte for byte.
  {
    // The preview compared in one view whatever the window's layout (the views' height follows
    // the mask, shown or not): every second pixel, as the server sends it.
    const seen = async () => {
      const block = (await request("GET", "/api/chain.bin", withToken)).body.toString("hex");
      const preview = createHash("sha256").update((await request("GET", "/api/preview?step=2", withToken)).body).digest("hex");
      const st = await state();
      return JSON.stringify({ block, preview, stages: st.stages.length, current: st.current, model: st.model, link: st.link,
        tracks: st.tracks.join() });
    };
    const along = async (id, fraction) => {
      const b = await page.locator(id).boundingBox();
      return [b.x + b.width * fraction, b.y + b.height / 2];
    };
    const reopened = path.join(workdir, "reopened.json");
    writeFileSync(reopened, JSON.stringify({ format: "tonalith-chain", version: 1, stages: [
      { model: "YCbCr", tracks: { "Y(offs)": 9 } }, { model: "CMYK", tracks: { "K(off)": -12 } }] }));
    const changes = [
      ["a slider stepped by the keyboard", async () => { await page.focus("#track-8"); await page.keyboard.press("ArrowRight"); }],
      ["a slider dragged by the mouse (one step to undo)", async () => {
        await page.mouse.move(...await along("#track-12", 0.5));
        await page.mouse.down();
        for (const f of [0.55, 0.6, 0.65, 0.7, 0.8]) await page.mouse.move(...await along("#track-12", f), { steps: 2 });
        await page.mouse.up();
      }],
      ["a slider double-clicked back to its default", async () => page.mouse.dblclick(...await along("#track-4", 0.9))],
      ["a slider put back to its default by Delete", async () => { await page.focus("#track-12"); await page.keyboard.press("Delete"); }],
      ["the link box", async () => page.click("#link")],
      ["the model", async () => page.selectOption("#model", "1")],
      ["add stage", async () => page.click("#add")],
      ["delete stage", async () => page.click("#delete")],
      ["reset stage", async () => page.click("#reset")],
      ["a chain file opened", async () => page.setInputFiles("#open-chain", reopened)],
    ];
    const undoes = [["Ctrl+Z", () => page.keyboard.press("Control+z")], ["the Undo button", () => page.click("#undo")]];
    const redoes = [["Ctrl+Shift+Z", () => page.keyboard.press("Control+Shift+Z")], ["Ctrl+Y", () => page.keyboard.press("Control+y")],
      ["the Redo button", () => page.click("#redo")]];
    // Each change made on top of the last, so that the next has something of its own to change.
    await page.fill("#value-12", "-20");
    await page.press("#value-12", "Enter");
    s = await settle(s.version);
    for (const [i, [what, change]] of changes.entries()) {
      const before = await seen();
      await change();
      s = await settle(s.version);
      const after = await seen();
      check(after !== before, `${what}: changes the chain`);
      const [undoName, undoIt] = undoes[i % undoes.length], [redoName, redoIt] = redoes[i % redoes.length];
      await undoIt();
      s = await settle(s.version);
      check(await seen() === before, `${what}: ${undoName} restores the block and the preview as they were`);
      await redoIt();
      s = await settle(s.version);
      check(await seen() === after, `${what}: ${redoName} restores the block and the preview after the change`);
      if (i === 0) await previewMatchesApply("after a redo");
    }
    check(!(await page.isDisabled("#undo")) && await page.isDisabled("#redo"), "after a redo of the last change, nothing to redo");
    await page.fill("#value-4", "25");
    await page.press("#value-4", "Enter");
    s = await settle(s.version);
    check(await page.isDisabled("#redo"), "a new change leaves nothing to redo");
    await page.keyboard.press("Control+z");
    s = await settle(s.version);
    await previewMatchesApply("after an undo");
    check(!(await page.isDisabled("#redo")) && s.tracks[4] !== 25, "after an undo, Redo is offered", `track 4 = ${s.tracks[4]}`);

    // Backslash shows the whole picture before the chain, wipe or no wipe, and shows it graded again.
    const canvasShows = () => page.evaluate(async () => {
      const g = window.grade, v = g.afterView, o = g.before;
      const hex = async (data) => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", data)),
        (b) => b.toString(16).padStart(2, "0")).join("");
      const drawn = document.getElementById("preview").getContext("2d").getImageData(v.x, v.y, v.w, v.h).data;
      const under = new Uint8Array(v.w * v.h * 4);
      for (let row = 0; row < v.h; row++)
        under.set(o.data.subarray(((v.y + row) * o.width + v.x) * 4, ((v.y + row) * o.width + v.x + v.w) * 4), row * v.w * 4);
      return { before: (await hex(drawn)) === (await hex(under)),
        pressed: document.getElementById("before-toggle").getAttribute("aria-pressed") };
    });
    check(!(await canvasShows()).before, "the page shows the graded picture beside the wipe");
    await page.keyboard.press("Backslash");
    const toggled = await canvasShows();
    check(toggled.before && toggled.pressed === "true", "backslash shows the whole picture before the chain", JSON.stringify(toggled));
    await page.click("#before-toggle");
    const back = await canvasShows();
    check(!back.before && back.pressed === "false", "the Before button shows the graded picture again", JSON.stringify(back));
  }
  // ---- end of undo and redo ----

  // Saving: the block equals `chain convert` of the page's JSON.
  const savedJson = await download("#save-json", "saved.json");
  const savedBlock = await download("#save-block", "saved.bin");
  const converted = path.join(workdir, "converted.bin");
  run("chain", "convert", "--to", "block", savedJson, converted);
  const block = readFileSync(savedBlock), expected = readFileSync(converted);
  check(block.length === 680 && block.equals(expected), "the saved block equals chain convert of the saved JSON",
    `${block.length} bytes`);

  // Exports: each download equals what the command line makes of the saved chain.
  const exportsDir = path.join(workdir, "exports");
  mkdirSync(exportsDir, { recursive: true });
  const chainFile = path.join(exportsDir, "chain.json");
  writeFileSync(chainFile, readFileSync(savedJson));
  const same = (a, b) => { const x = readFileSync(a), y = readFileSync(b); return x.length > 0 && x.equals(y); };
  const cube = await download("#save-cube", "exports/page.cube");
  run("lut", chainFile, "-o", path.join(exportsDir, "ref.cube"));
  check(same(cube, path.join(exportsDir, "ref.cube")), "the .cube equals tonalith lut of the saved chain");
  const hald = await download("#save-hald", "exports/page-hald.png");
  run("lut", chainFile, "-o", path.join(exportsDir, "ref-hald.png"));
  check(same(hald, path.join(exportsDir, "ref-hald.png")), "the Hald CLUT equals tonalith lut of the saved chain");
  const ocio = await download("#save-ocio", "exports/page.ocio");
  run("lut", chainFile, "--ocio", path.join(exportsDir, "ocio"));
  check(same(ocio, path.join(exportsDir, "ocio", "config.ocio")) && same(cube, path.join(exportsDir, "ocio", "chain.cube")),
    "the OCIO config and its .cube equal tonalith lut --ocio of the saved chain");
  for (const [button, extension] of [["#save-png", "png"], ["#save-tiff", "tif"], ["#save-jpeg", "jpg"]]) {
    const graded = await download(button, `exports/page.${extension}`);
    const reference = path.join(exportsDir, `ref.${extension}`);
    run("apply", chainFile, picture, reference);
    check(same(graded, reference), `the ${extension} picture equals tonalith apply of the saved chain`);
  }

  // Opening a chain file: it shows in the stage list; a malformed one changes nothing.
  const opened = path.join(workdir, "opened.json");
  writeFileSync(opened, JSON.stringify({ format: "tonalith-chain", version: 1, stages: [
    { model: "CMYK", tracks: { "C(off)": 12 } }, { model: "YCbCr", tracks: { "Y(offs)": 7 } },
    { model: "HSV", tracks: { "H(offs)": -20 } }] }));
  let version = s.version;
  await page.setInputFiles("#open-chain", opened);
  s = await settle(version).catch(async (e) => { throw new Error(`${e.message}; the page says: ${await page.textContent("#error")}`); });
  check(s.stages.map((x) => x.name).join(",") === "CMYK,YCbCr,HSV" && s.current === 0 && s.model === 2 && s.tracks[0] === 12,
    "an opened chain file shows in the stage list", JSON.stringify(s.stages));
  check((await page.locator("#stages option").allTextContents()).join("|") === "1. CMYK|2. YCbCr|3. HSV",
    "the page's list shows the opened chain");
  await previewMatchesApply("after opening a chain file");
  const broken = path.join(workdir, "broken.json");
  writeFileSync(broken, '{"format":"tonalith-chain","version":1,"stages":[{"model":"LAB"}]}');
  version = s.version;
  await page.setInputFiles("#open-chain", broken);
  await page.waitForFunction(() => document.getElementById("error").textContent !== "");
  const unchanged = await state();
  check(unchanged.version === version && (await page.textContent("#error")).includes("broken.json"),
    "a malformed chain file is refused and changes nothing", await page.textContent("#error"));
  check((await request("POST", "/api/chain", withToken, "x".repeat(679))).status === 400, "refused: an upload neither JSON nor a 680-byte block");
  s = unchanged;
  await page.selectOption("#stages", "2");  // the next action clears the message
  s = await settle(s.version);
  check(s.current === 2 && (await page.textContent("#error")) === "", "the next action clears the refusal's message");
  await matchAndLooks({ page, state, settle, previewMatchesApply });

  // The split and the zoom.
  await page.click("#actual");
  check(await page.evaluate(() => !document.getElementById("stage").classList.contains("fit")), "1:1 zoom");
  await page.click("#fit");
  await page.waitForFunction(() => window.grade.idle());
  const canvas = await page.locator("#preview").boundingBox();
  const splitNow = () => page.evaluate(() => Number(document.getElementById("split").value));
  // The wipe moves by its own handle: dragged from where it stands; a click elsewhere on the
  // picture leaves it; the arrow keys on the handle step it.
  const handle = await page.locator("#wipe").boundingBox();
  check(Math.abs(handle.x + handle.width / 2 - (canvas.x + canvas.width * (await splitNow()) / 1000)) <= 2,
    "the wipe's handle stands on the line", `${handle.x + handle.width / 2} against ${canvas.x + canvas.width * (await splitNow()) / 1000}`);
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(canvas.x + canvas.width * 0.4, handle.y + handle.height / 2, { steps: 4 });
  await page.mouse.up();
  const split = await splitNow();
  check(Math.abs(split - 400) <= 2, "dragging the wipe's handle moves the split", String(split));
  await page.mouse.click(canvas.x + canvas.width * 0.8, canvas.y + 10);
  check(await splitNow() === split, "a click elsewhere on the picture leaves the wipe", String(await splitNow()));
  await page.focus("#wipe");
  await page.keyboard.press("ArrowRight");
  check(await splitNow() === split + 10, "the arrow keys step the wipe's handle", String(await splitNow()));
  {
    // At 1:1, scrolled to a part of the picture the wipe is not in, the wipe comes into view.
    await page.click("#actual");
    await page.waitForFunction(() => window.grade.idle());
    await scrollStage(1e6, 0);
    await page.waitForFunction(() => window.grade.idle());
    const inView = await page.evaluate(() => {
      const stage = document.getElementById("stage"), canvas = document.getElementById("preview");
      const column = 1920 * Number(document.getElementById("split").value) / 1000;
      const left = stage.scrollLeft - canvas.offsetLeft, right = left + stage.clientWidth;
      const handle = document.getElementById("wipe").getBoundingClientRect(), box = stage.getBoundingClientRect();
      return { column, left, right, handle: handle.left + handle.width / 2, box: [box.left, box.right], hidden: document.getElementById("wipe").hidden };
    });
    check(inView.column > inView.left && inView.column < inView.right && !inView.hidden &&
      inView.handle > inView.box[0] && inView.handle < inView.box[1], "at 1:1 the wipe is placed in the part in view", JSON.stringify(inView));
    await scrollStage(0, 0);
    await page.click("#fit");
    await page.waitForFunction(() => window.grade.idle());
    await page.fill("#split", "400");
    await page.dispatchEvent("#split", "input");
  }

  // Latency, the way a user grades (the fit view) and at 1:1: the HSV stage's S(con2) moved by the
  // keyboard, each move waited for.
  await page.waitForFunction(() => window.grade.idle());
  s = await state();
  const timedFrom = await page.evaluate(() => window.grade.phases.length);
  for (const fit of [true, false]) {
    await page.click(fit ? "#fit" : "#actual");
    await page.waitForFunction(() => window.grade.idle());
    await page.focus("#track-8");
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press(i % 2 ? "ArrowLeft" : "ArrowRight");
      s = await settle(s.version);
    }
  }
  await page.click("#fit");
  await page.waitForFunction(() => window.grade.idle());
  await page.focus("#track-8");
  await page.keyboard.press("ArrowRight");  // the status line then shows a fit-view move
  s = await settle(s.version);
  const fitAgain = await shownPixels();
  check(fitAgain.step === fitted.step && fitAgain.width === fitted.width, "back to the fit view, back to every K-th pixel");

  // Latency: from the slider move to the preview drawn, as the page measured it.
  // Beside it, the CPU time the server spent on each preview, on all its threads, which a busy
  // machine does not stretch.
  const figures = (list) => {
    const sorted = [...list].sort((a, b) => a - b);
    return `median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms, min ${sorted[0].toFixed(0)} ms, ` +
      `max ${sorted[sorted.length - 1].toFixed(0)} ms (${sorted.length})`;
  };
  const phases = (await page.evaluate(() => window.grade.phases)).slice(timedFrom);
  for (const [view, those] of [[`fit view (K = ${fitted.step})`, phases.filter((p) => p.step > 1)],
    ["1:1", phases.filter((p) => p.step === 1)]]) {
    console.log(`preview latency, 1920x1080, ${view}, slider move to picture drawn: ${figures(those.map((p) => p.drawn))}`);
    console.log(`  of which: the answer's headers (the dialog's callbacks and the correction) ${figures(those.map((p) => p.answer))}; ` +
      `the picture's bytes ${figures(those.map((p) => p.bytes - p.answer))}; the paint ${figures(those.map((p) => p.drawn - p.bytes))}; ` +
      `server CPU ${figures(those.map((p) => p.cpu))}; ${(those[0].size / 1e6).toFixed(2)} MB a picture`);
  }
  console.log(`load average: ${os.loadavg().map((l) => l.toFixed(2)).join(" ")}, ${os.cpus().length} CPUs`);

  // The screenshot shows a hue window at work on the HSV stage: the blues more saturated, its
  // mask beside the curves. Typed into the number fields, each waited for.
  for (const [track, value] of [[8, 128], [9, 225], [10, 30], [11, 20]]) {
    await page.fill(`#value-${track}`, String(value));
    await page.press(`#value-${track}`, "Enter");
    s = await settle(s.version);
  }
  check(s.model === 3 && s.tracks[8] === 128 && s.tracks[9] === 225 && s.tracks[10] === 30 && s.tracks[11] === 20,
    "the hue window's tracks typed in", JSON.stringify(s.tracks));
  await page.click("#actual");
  await page.waitForFunction(() => window.grade.idle());
  await previewMatchesApply("a hue window on the HSV stage");
  await page.click("#fit");
  await page.waitForFunction(() => window.grade.idle());
  // The views follow the picture a moment later: the screenshot shows them up to date.
  await page.waitForFunction(() => window.grade.viewsIdle(), null, { timeout: 60000 });
  await page.screenshot({ path: screenshot });
  console.log(`screenshot: ${screenshot}`);

  // Another site's page, open beside ours, posts 200 MB to the server (a no-cors request needs no
  // permission to be sent). It is refused on its headers, its body is never read, the server's
  // memory stays bounded, and the real page's slider moves are answered meanwhile.
  {
    const procField = (file, name) => Number(readFileSync(`/proc/${server.pid}/${file}`, "utf8")
      .match(new RegExp(`^${name}:\\s*(\\d+)`, "m"))[1]);
    const elsewhere = http.createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end("<!doctype html><title>elsewhere</title><p>another site");
    });
    await new Promise((resolve) => elsewhere.listen(0, "127.0.0.1", resolve));
    const other = await browser.newPage();
    try {
      await other.goto(`http://127.0.0.1:${elsewhere.address().port}/`);
      // The peak is counted from here: 5 in clear_refs resets the process's VmHWM to its VmRSS.
      writeFileSync(`/proc/${server.pid}/clear_refs`, "5");
      const idleKb = procField("status", "VmRSS");
      const posted = other.evaluate(async (port) => {
        const started = performance.now();
        const body = new Blob([new ArrayBuffer(200 << 20)]);
        try {
          const res = await fetch(`http://127.0.0.1:${port}/api/chain`, { mode: "no-cors", method: "POST", body });
          return { outcome: `answered (${res.type})`, ms: performance.now() - started };
        } catch (e) {
          return { outcome: `failed (${e.message})`, ms: performance.now() - started };
        }
      }, address.port);
      await page.focus("#track-8");
      let moved = await state(), slowest = 0;
      for (let i = 0; i < 4; i++) {
        const started = Date.now();
        await page.keyboard.press(i % 2 ? "ArrowLeft" : "ArrowRight");
        moved = await settle(moved.version);
        slowest = Math.max(slowest, Date.now() - started);
      }
      check(slowest < 2000, "slider moves are answered while another site posts 200 MB", `slowest ${slowest} ms`);
      const foreign = await Promise.race([posted, new Promise((resolve) => setTimeout(() => resolve(null), 30000))]);
      // Refused on its headers and the connection closed, the upload stops at once; a server
      // that reads the body takes it all in first.
      check(foreign !== null && foreign.ms < 3000, "the other site's 200 MB request is cut short, its body unread",
        foreign ? `${foreign.outcome} after ${Math.round(foreign.ms)} ms` : "still running after 30 s");
      const peakMb = (procField("status", "VmHWM") - idleKb) / 1024;
      check(peakMb < 100, "the server's memory stays bounded under the other site's request", `peak ${peakMb.toFixed(1)} MB above idle`);
    } finally {
      await other.close();
      elsewhere.close();
    }
  }

  // --open: the private page handed to xdg-open (a stand-in that records it) brings the browser
  // to the grading page, token and all, and goes when the server stops.
  {
    const bin = path.join(workdir, "bin"), record = path.join(workdir, "opened.txt");
    mkdirSync(bin, { recursive: true });
    writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf "%s" "$1" > "${record}"\n`, { mode: 0o755 });
    const opening = spawn(tonalith, ["grade", "--open", picture], { stdio: ["ignore", "pipe", "inherit"],
      env: { ...process.env, PATH: `${bin}:${process.env.PATH}` } });
    try {
      await new Promise((resolve, reject) => {
        let text = "";
        opening.stdout.on("data", (chunk) => { text += chunk; if (/token=[0-9a-f]{64}/.test(text)) resolve(); });
        opening.on("exit", (code) => reject(new Error(`tonalith grade --open exited with ${code}`)));
      });
      let opened = "";
      for (let i = 0; i < 100 && !opened; i++) {
        try { opened = readFileSync(record, "utf8"); } catch { await new Promise((r) => setTimeout(r, 100)); }
      }
      const tab = await browser.newPage();
      try {
        await tab.goto(`file://${opened}`);
        await tab.waitForFunction(() => document.body.dataset.ready === "1", null, { timeout: 30000 });
        check(/^http:\/\/127\.0\.0\.1:\d+\/$/.test(tab.url()), "--open's page forwards the browser to the grading page",
          `${opened} -> ${tab.url()}`);
      } finally {
        await tab.close();
      }
    } finally {
      const exited = new Promise((resolve) => opening.on("exit", resolve));
      opening.kill("SIGINT");
      await exited;
    }
    const left = existsSync(readFileSync(record, "utf8"));
    check(!left, "--open's page is removed when the server stops");
  }

  // A 12 MP photograph: the scopes, the curves and the mask follow a slider move, seen at the step
  // that brings the picture within the views' budget (every third pixel of every third row).
  {
    const big = path.join(workdir, "big.png");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=4000x3000:rate=1", "-frames:v", "1", big]);
    const bigServer = spawn(tonalith, ["grade", big, startChain], { stdio: ["ignore", "pipe", "inherit"] });
    try {
      const bigUrl = await new Promise((resolve, reject) => {
        let text = "";
        bigServer.stdout.on("data", (chunk) => {
          text += chunk;
          const found = text.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}/);
          if (found) resolve(found[0]);
        });
        bigServer.on("exit", (code) => reject(new Error(`tonalith grade on a 12 MP picture exited with ${code}`)));
      });
      await page.goto(bigUrl);
      await page.waitForFunction(() => document.body.dataset.ready === "1" && window.grade.viewsIdle(), null, { timeout: 120000 });
      await page.selectOption("#stages", "1");  // the HSV stage: its mask follows too
      await page.waitForFunction(() => window.grade.state.current === 1 && window.grade.viewsIdle(), null, { timeout: 60000 });
      await page.focus("#track-8");
      const follow = [];
      for (let i = 0; i < 6; i++) {
        const from = (await state()).version, started = Date.now();
        await page.keyboard.press(i % 2 ? "ArrowLeft" : "ArrowRight");
        await page.waitForFunction((v) => window.grade.state.version > v && window.grade.viewsIdle() &&
          window.grade.viewsVersion >= window.grade.state.version, from, { timeout: 30000 });
        follow.push(Date.now() - started);
      }
      const shown = await views(["scope-waveform-after", "scope-vectorscope-after", "mask", "curves"]);
      const now = (await state()).version;
      check(["scope-waveform-after", "scope-vectorscope-after", "mask", "curves"].every((id) => shown[id] && shown[id].version === now),
        "on a 12 MP photograph the views show the state the preview shows", JSON.stringify(shown));
      check(shown.mask.size === "572x429" && shown["scope-waveform-after"].size === "1334x256",
        "a 12 MP photograph's waveform comes at every third pixel, its mask at every seventh",
        `${shown.mask.size}, ${shown["scope-waveform-after"].size}`);
      const sorted = [...follow].sort((a, b) => a - b);
      console.log(`views follow a slider move, 4000x3000 (12 MP): median ${sorted[sorted.length >> 1]} ms, ` +
        `min ${sorted[0]} ms, max ${sorted[sorted.length - 1]} ms (${sorted.length}; the page waits 100 ms after the picture first)`);
      check(sorted[sorted.length - 1] < 10000, "the views follow every move on a 12 MP photograph", `${follow.join(", ")} ms`);
    } finally {
      bigServer.kill("SIGINT");
    }
  }

  // A video: a short 4:2:0 clip, a frame picked with the frame slider by keyboard; the graded
  // frame the page saves equals `tonalith apply` of that frame, cut out by ffmpeg on its own.
  const clip = path.join(workdir, "clip.y4m");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10", "-frames:v", "8",
    "-pix_fmt", "yuv420p", clip]);
  const videoServer = spawn(tonalith, ["grade", clip, startChain], { stdio: ["ignore", "pipe", "inherit"] });
  try {
    const videoUrl = await new Promise((resolve, reject) => {
      let text = "";
      videoServer.stdout.on("data", (chunk) => {
        text += chunk;
        const found = text.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}/);
        if (found) resolve(found[0]);
      });
      videoServer.on("exit", (code) => reject(new Error(`tonalith grade on a clip exited with ${code}`)));
    });
    await page.goto(videoUrl);
    await page.waitForFunction(() => document.body.dataset.ready === "1" && window.grade.idle());
    let v = await state();
    check(v.video && v.video.frames === 8 && v.video.frame === 0 && v.width === 320, "a clip opens on its first frame",
      JSON.stringify(v.video));
    const first = await page.evaluate(() => Array.from(window.grade.after.data.slice(0, 4096)).join());
    await page.focus("#frame");
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowRight");
    await page.waitForFunction(() => window.grade.state.video.frame === 3 && window.grade.idle());
    v = await state();
    const third = await page.evaluate(() => Array.from(window.grade.after.data.slice(0, 4096)).join());
    check(v.video.frame === 3 && first !== third, "the frame slider moves to frame 4 and the preview follows");
    const savedFrame = await download("#save-y4m", "page-frame.y4m");
    const cut = path.join(workdir, "cut.y4m"), reference = path.join(workdir, "cut-graded.y4m");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-i", clip, "-vf", "select=eq(n\\,3)", "-frames:v", "1", "-f", "yuv4mpegpipe",
      "-strict", "-1", cut]);
    run("apply", startChain, cut, reference);
    const strip = (file) => { const b = readFileSync(file); return b.subarray(b.indexOf("FRAME") ); };
    check(strip(savedFrame).equals(strip(reference)), "the saved frame equals tonalith apply of frame 4 of the clip");
    // The stage views of a clip's frame: the curves stand on its histogram, an HSV stage shows its mask.
    await page.selectOption("#stages", "1");
    await page.waitForFunction(() => window.grade.state.current === 1 && window.grade.idle());
    const clipViews = await views(["mask", "curves"]);
    check(clipViews.mask && clipViews.mask.size === "320x180" && clipViews.mask.version === (await state()).version &&
      !(await page.evaluate(() => document.getElementById("views-mask").hidden)), "a clip's HSV stage shows its hue-window mask",
      JSON.stringify(clipViews.mask));
    const clipAddress = new URL(videoUrl);
    const svg = await (await fetch(`${clipAddress.origin}/api/curves.svg`,
      { headers: { "X-Tonalith-Token": clipAddress.searchParams.get("token") } })).text();
    check(svg.includes('<path fill="#ddd" d="M'), "a clip's curves stand on the histogram of its frame");
  } finally {
    videoServer.kill("SIGINT");
  }

  await videoTransport(browser, startChain);

  // A 16-bit picture stored on its side (TIFF orientation 6, turned a quarter clockwise to show):
  // the page shows it upright, 48 wide and 64 high, and says what the start chain's RGB stage
  // does to its depth.
  const sideways = path.join(workdir, "sideways.tif");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1", "-frames:v", "1",
    "-pix_fmt", "rgb48le", path.join(workdir, "deep.png")]);
  execFileSync("convert", [path.join(workdir, "deep.png"), "-orient", "RightTop", sideways]);
  const deepServer = spawn(tonalith, ["grade", sideways, startChain], { stdio: ["ignore", "pipe", "inherit"] });
  try {
    const deepUrl = await new Promise((resolve, reject) => {
      let text = "";
      deepServer.stdout.on("data", (chunk) => {
        text += chunk;
        const found = text.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}/);
        if (found) resolve(found[0]);
      });
      deepServer.on("exit", (code) => reject(new Error(`tonalith grade on a 16-bit picture exited with ${code}`)));
    });
    await page.goto(deepUrl);
    await page.waitForFunction(() => document.body.dataset.ready === "1" && window.grade.idle());
    const d = await state();
    const shown = await page.evaluate(() => ({ width: window.grade.after.width, height: window.grade.after.height }));
    check(d.width === 48 && d.height === 64 && shown.width === 48 && shown.height === 64,
      "a picture stored on its side shows upright", JSON.stringify(shown));
    const note = await page.evaluate(() => {
      const element = document.getElementById("depth-note");
      return { hidden: element.hidden, text: element.textContent };
    });
    check(!note.hidden && note.text.includes("16-bit source through stage 1 (RGB)"),
      "the page says a 16-bit picture goes through an 8-bit RGB stage", JSON.stringify(note));
    // The RGB stage deleted: only HSV is left, and the note goes.
    await page.selectOption("#stages", "0");
    await page.waitForFunction(() => window.grade.state.current === 0 && window.grade.idle());
    await page.click("#delete");
    await page.waitForFunction(() => window.grade.state.stages.length === 1 && window.grade.idle());
    check(await page.evaluate(() => document.getElementById("depth-note").hidden),
      "the note goes when no stage works on 8-bit RGB");
  } finally {
    deepServer.kill("SIGINT");
  }
  await wheelsAndQualifier({ page, previewMatchesApply, screenshot });
} catch (e) {
  check(false, "the test ran to the end", e.stack || String(e));
} finally {
  if (browser) await browser.close();
  const exited = new Promise((resolve) => server.on("exit", (code, signal) => resolve({ code, signal })));
  server.kill("SIGINT");
  const { code, signal } = await exited;
  check(code === 130, "Ctrl-C stops the server with the status of SIGINT", `exit ${code}, signal ${signal}`);
  const refused = await request("GET", "/api/state", withToken).then(() => "answered", (e) => e.code);
  check(refused === "ECONNREFUSED", "the port is free after Ctrl-C", refused);
}
console.log(failures ? `${failures} check(s) failed` : "all checks passed");
process.exit(failures ? 1 : 0);
