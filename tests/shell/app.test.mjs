// The real application under a private X server: start-up, single instance, and its window
// driven over WebKit's WebDriver, calling commands through window.__quibbet.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, statSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { skip, until, stopGroup, desktop, windows, logHas, driveApp } from "./harness.mjs";
import { wav } from "../web/lib/fixtures.mjs";

test("starts with its data folder, a single instance and a hidden login start", { skip }, async (t) => {
  const desk = await desktop(t);
  const box = await desk.sandbox({ fresh: true });
  const first = desk.app([], box);
  const [win] = await until("the main window", () => windows(box.env, "^Quibbet$")?.length && windows(box.env, "^Quibbet$"), { procs: [first] });
  assert.ok(existsSync(join(box.data, "settings.json")), first.output);
  assert.equal(statSync(box.data).mode & 0o777, 0o700);
  const geom = execFileSync("xdotool", ["getwindowgeometry", win], { env: box.env }).toString();
  assert.match(geom, /Geometry: 1240x820/);

  // Hide it, then start again: the running one shows its window and the new one exits 0.
  execFileSync("xdotool", ["windowunmap", win], { env: box.env });
  await until("the window to hide", () => windows(box.env, "^Quibbet$")?.length === 0, { procs: [first] });
  const second = desk.app([], box);
  assert.equal(await second.exited, 0);
  await until("the window to come back", () => windows(box.env, "^Quibbet$")?.length > 0, { procs: [first] });
  // A termination signal quits as the tray's Quit does: cleanly, WebKit's processes and all.
  assert.equal(await stopGroup(first), 0);

  const quiet = await desk.sandbox();
  const hidden = desk.app(["--autostart"], quiet);
  await until("the start-up to finish", () => logHas(quiet, "started in the tray (login start)"), { procs: [hidden] });
  assert.equal(windows(quiet.env, "^Quibbet$")?.length, 0, "a login start keeps the window hidden");
  assert.equal(await stopGroup(hidden), 0);
});

test("a WebDriver session drives the main window's commands", { skip }, async (t) => {
  const desk = await desktop(t);
  const box = await desk.sandbox();
  const { run, invoke, close } = await driveApp(desk, box);
  assert.equal(await run("arguments[0](window.__quibbet.label)"), "main");
  const status = await until("the shared state", async () => { const r = await invoke("get_status", {}); return r.ok && r; });
  assert.equal(Object.keys(status.ok).length, 23);
  assert.equal(status.ok.paused, false);
  assert.deepEqual(await invoke("get_library", {}), { ok: [] });
  assert.deepEqual(await invoke("Get_status", {}), { err: "Command Get_status not found" });
  assert.deepEqual(await invoke("plugin:updater|check", {}), { err: "Command plugin:updater|check not found" });

  // Events reach the page: pausing publishes the status record.
  const event = await run(`const done = arguments[arguments.length - 1];
    window.__quibbet.listen("status", (ev) => { if (ev.payload.paused) done(ev); })
      .then(() => window.__quibbet.invoke("set_paused", { paused: true }));`);
  assert.equal(event.event, "status");
  assert.equal(event.payload.paused, true);

  await close();
});

test("window calls always answer, in the records' own form", { skip }, async (t) => {
  const desk = await desktop(t);
  const box = await desk.sandbox();
  const { run, invoke, invokeText, post, close } = await driveApp(desk, box);
  await until("the shared state", async () => (await invoke("get_status", {})).ok);
  assert.deepEqual(Object.keys(JSON.parse(await invokeText("get_status", {}))), ["overlayClients", "overlayUrl", "serverBase",
    "remoteUrl", "remoteError", "twitch", "obs", "streamelements", "streamlabs", "voiceChat", "update", "upgradeRequired", "obsStreaming",
    "queueLen", "playing", "bindingRedemptionFor", "hotkeyErrors", "serverError", "overlayAudio", "audio", "paused",
    "movedAside", "launchAtLoginError"]);

  // Malformed calls each get an error, and the app goes on answering.
  const malformed = [
    ['{"id":$ID,"cmd":"get_status","args":{"x":1e400}}', /^invalid args `args` for command `get_status`: number out of range/],
    ['{"id":$ID,"cmd":7}', /^invalid window call: invalid type: integer `7`, expected a string/],
    ['{"id":$ID,"cmd":"open_dialog","args":null}', /^invalid args `args` for command `open_dialog`: invalid type: null/],
    ['{"id":$ID,"cmd":"get_status","args":{"x":"\\ud83d"}}', /^invalid args `args` for command `get_status`: .*hex escape/],
    ['{"id":$ID,"cmd":"get_library","args":{"x":"\ud83d"}}', /./],
  ];
  for (const [text, want] of malformed) {
    const got = await post(text);
    assert.ok(typeof got.err === "string" && want.test(got.err), `${text}: ${JSON.stringify(got)}`);
  }
  assert.equal((await invoke("get_status", {})).ok.paused, false);

  // A card and the settings read back exactly as they were answered and announced.
  const card = { name: "Horn", sound: { file: "horn.wav", volume: 0.8 }, visual: { source: { type: "preset", preset: "confetti" } } };
  const saved = JSON.parse(await invokeText("save_item", { item: card }), (k, v) => v).saved;
  assert.equal(saved.sound.volume, 0.8);
  const savedText = (await invokeText("save_item", { item: saved })).match(/^\{"saved":(.*),"hotkeyProblems":\{\}\}$/)[1];
  assert.equal(await invokeText("get_library", {}), `[${savedText}]`);
  const announced = await run(`const done = arguments[arguments.length - 1];
    window.__quibbet.listen("settings", (ev) => done(JSON.stringify(ev.payload))).then(() => window.__quibbet.invoke("get_settings", {}))
      .then((s) => window.__quibbet.invoke("save_settings", { settings: { ...s, masterVolume: 0.8 } }));`);
  assert.match(announced, /"masterVolume":0\.8,/);
  assert.equal(await invokeText("get_settings", {}), announced);

  // The commands of the event rules and the tip test.
  assert.deepEqual(await invoke("reset_entrances", {}), { ok: null });
  assert.deepEqual(await invoke("reset_entrances", {}), { ok: null });
  assert.deepEqual(await invoke("bind_next_redemption", { itemId: null }), { ok: null });
  assert.equal((await invoke("get_status", {})).ok.bindingRedemptionFor, null);
  assert.deepEqual(await invoke("test_tip", { amount: 5, currency: "USD" }), { ok: { matched: 0, outcomes: [] } });
  await close();
});

test("the panic hotkey stops everything once per press; a taken one is reported", { skip }, async (t) => {
  const desk = await desktop(t);
  const box = await desk.sandbox();
  const app = desk.app(["--autostart"], box);
  // The hotkeys are registered by the end of start-up.
  await until("the start-up to finish", () => logHas(box, "started in the tray"), { procs: [app] });
  const messages = [];
  const ws = await until("the overlay socket", () => new Promise((resolve) => {
    const s = new WebSocket(`ws://127.0.0.1:${box.port}/ws`);
    s.onopen = () => resolve(s);
    s.onerror = () => resolve(null);
  }), { procs: [app] });
  ws.onmessage = (m) => messages.push(JSON.parse(m.data));
  const stages = () => messages.filter((m) => m.type === "stage").length;
  ws.send(JSON.stringify({ type: "hello" }));
  await until("the stage", () => stages() === 1, { procs: [app] });
  execFileSync("xdotool", ["key", "ctrl+shift+period"], { env: box.env });
  await until("a stop message", () => messages.some((m) => m.type === "stop"), { procs: [app] });
  // The press and its release are read in order: once a round trip after the stop is answered,
  // a second stop of the same press would have come.
  ws.send(JSON.stringify({ type: "hello" }));
  await until("the second stage", () => stages() === 2, { procs: [app] });
  assert.equal(messages.filter((m) => m.type === "stop").length, 1);
  ws.close();
  assert.equal(await stopGroup(app), 0);

  // Another program holds the combination before Quibbet starts.
  const holder = desk.start("grab holder", process.env.QUIBBET_GRAB_HOLDER, [], box.env, ["pipe", "pipe", "inherit"]);
  await until("the grab holder", () => holder.output.length > 0, { procs: [holder] });
  const second = desk.app(["--autostart"], box);
  await until("the hotkey warning", () => logHas(box, "hotkeys not registered: CmdOrCtrl+Shift+Period"), { procs: [second] });
  assert.match(readFileSync(box.log, "utf8"), /panic hotkey CmdOrCtrl\+Shift\+Period: already used by another program/);
  assert.equal(await stopGroup(second), 0);
  holder.stdin.end();
  await stopGroup(holder);
});

// The real front end, as the shipped executable embeds it.
const appExe = process.env.QUIBBET_APP_EXE;
const noFrontEnd = skip || !appExe || !existsSync(new URL("../../ui/dist/index.html", import.meta.url));

test("switching the language relabels the window and sets the page language", { skip: noFrontEnd }, async (t) => {
  const table = (code) => JSON.parse(readFileSync(new URL(`../../ui/src/i18n/tables/${code}.json`, import.meta.url), "utf8"));
  const navKeys = ["nav.memes", "nav.add", "nav.stream", "nav.viewers", "feedback.open", "nav.settings"];
  const desk = await desktop(t);
  const box = await desk.sandbox();
  // English at first, whatever the machine's own language.
  Object.assign(box.env, { LANG: "C.UTF-8", LC_ALL: "C.UTF-8", LANGUAGE: "" });
  const { run, invoke, close } = await driveApp(desk, box, appExe);
  const shown = () => run(`arguments[arguments.length - 1]({ lang: document.documentElement.lang,
    nav: [...document.querySelectorAll(".nav-btn")].map((b) => b.textContent.trim()) })`);
  for (const code of ["en", "de", "ja"]) {
    const want = { lang: code, nav: navKeys.map((k) => table(code)[k]) };
    if (code !== "en") {
      const settings = (await invoke("get_settings", {})).ok;
      assert.ok((await invoke("save_settings", { settings: { ...settings, language: code } })).ok);
    }
    let last;
    const got = await until(`the ${code} labels`, async () => {
      last = await shown();
      return last && last.lang === code && last.nav.join() === want.nav.join() && last;
    }).catch((e) => { throw new Error(`${e.message}; shown ${JSON.stringify(last)}`); });
    assert.deepEqual(got, want);
  }
  await close();
});

// A card hotkey pressed before any overlay page connects, and a click on the same card, are one
// answer of the engine's: heard on this computer, and told in the window by the same toast.

test("a card hotkey and a click off stream show the same toast in the window", { skip: noFrontEnd }, async (t) => {
  const desk = await desktop(t);
  // Its own sound server, with the speakers as the default output: both plays are heard there.
  await desk.pulse();
  const box = await desk.sandbox({ files: { "media/horn.wav": wav(0.5, { rate: 44100, freq: 660 }) } });
  Object.assign(box.env, { LANG: "C.UTF-8", LC_ALL: "C.UTF-8", LANGUAGE: "" });
  const { run, invoke, close } = await driveApp(desk, box, appExe);
  const saved = await invoke("save_item", { item: { name: "Horn", hotkey: "Alt+KeyH", sound: { file: "horn.wav" } } });
  assert.deepEqual(saved.ok?.hotkeyProblems, {}, JSON.stringify(saved));
  const wanted = JSON.parse(readFileSync(new URL("../../ui/src/i18n/tables/en.json", import.meta.url), "utf8"))["err.play.localOnly"];
  const toasts = () => run(`arguments[arguments.length - 1]([...document.querySelectorAll(".toast")].map((e) => e.textContent))`);
  const told = async () => (await toasts()).filter((text) => text.includes(wanted));
  // The window listens once it has drawn its board.
  await until("the board", () => run(`arguments[arguments.length - 1](document.querySelectorAll(".nav-btn").length > 0)`));
  execFileSync("xdotool", ["key", "alt+h"], { env: box.env });
  let shown;
  await until("the hotkey's toast", async () => (shown = await told()).length === 1)
    .catch((e) => { throw new Error(`${e.message}; shown ${JSON.stringify(shown)}`); });
  const hotkeyToast = shown[0];
  await run(`arguments[arguments.length - 1](document.querySelector('button[aria-label="Play Horn"]')?.click() ?? true)`);
  await until("the click's toast", async () => (shown = await told()).length === 2)
    .catch((e) => { throw new Error(`${e.message}; shown ${JSON.stringify(shown)}`); });
  assert.equal(shown[1], hotkeyToast, "the click is told as the hotkey is");
  await close();
});
