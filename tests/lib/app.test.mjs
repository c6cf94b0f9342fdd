// The real application under a private X server: start-up, single instance, and its window
// driven over WebKit's WebDriver, calling commands through window.__quibbet.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, existsSync, rmSync, statSync, writeFileSync, readFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import net from "node:net";
import { limit } from "../web/lib/time.mjs";

const exe = process.env.QUIBBET_EXE;
const have = (cmd) => { try { execFileSync("sh", ["-c", `command -v ${cmd}`]); return true; } catch { return false; } };
const skip = !exe || !have("Xvfb") || !have("WebKitWebDriver") || !have("xdotool") || !have("dbus-daemon");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const exitedEarly = (p) => p.exitCode !== null || p.signalCode !== null;

// Polls `fn` until it returns something truthy. A process of `procs` that ends meanwhile fails
// the wait at once, with what it printed.
async function until(what, fn, { ms = 20000, procs = [] } = {}) {
  const end = Date.now() + limit(ms);
  for (;;) {
    const dead = procs.find(exitedEarly);
    if (dead) throw new Error(`${dead.name} ended (${dead.exitCode ?? dead.signalCode}) while waiting for ${what}\n${dead.output ?? ""}`);
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await Promise.race([sleep(50), ...procs.map((p) => p.exited)]);
  }
}
const freePort = () => new Promise((resolve) => {
  const s = net.createServer();
  s.listen(0, "127.0.0.1", () => { const p = s.address().port; s.close(() => resolve(p)); });
});

// Whether a process of group `pgid` is still running (zombies left to a reaper that never comes
// count as gone: they hold no files).
function groupRuns(pgid) {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try { stat = readFileSync(`/proc/${name}/stat`, "utf8"); } catch { continue; }
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(pgrp) === pgid && state !== "Z" && state !== "X") return true;
  }
  return false;
}

// Starts a program in a process group of its own, so it and everything it starts (WebKit's
// processes, a driven app) can be stopped and waited for together.
function launch(name, cmd, args, env, stdio = ["ignore", "pipe", "pipe"]) {
  const p = spawn(cmd, args, { env, stdio, detached: true });
  p.name = name;
  p.output = "";
  p.stdout?.on("data", (d) => (p.output += d));
  p.stderr?.on("data", (d) => (p.output += d));
  p.exited = new Promise((r) => p.on("exit", (code, signal) => r(code ?? signal)));
  return p;
}

// Asks the group's leader to quit, then waits for the whole group; what is still running after
// the limit is killed.
async function stopGroup(p, signal = "SIGTERM") {
  if (!exitedEarly(p)) p.kill(signal);
  const end = Date.now() + limit(15000);
  while ((!exitedEarly(p) || groupRuns(p.pid)) && Date.now() < end) await Promise.race([p.exited, sleep(20)]);
  if (groupRuns(p.pid) || !exitedEarly(p)) {
    try { process.kill(-p.pid, "SIGKILL"); } catch { /* gone meanwhile */ }
    await p.exited;
    while (groupRuns(p.pid)) await sleep(20);
    throw new Error(`${p.name} did not end on ${signal}`);
  }
  return p.exitCode ?? p.signalCode;
}

// A private X server on a display number it picks itself, ready once its socket accepts a
// connection. -noreset: by default the server resets when its last client leaves (an app that
// quit) and refuses the clients that connect meanwhile (the next app).
async function startXvfb() {
  const x = launch("Xvfb", "Xvfb", ["-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "1600x1000x24"], process.env,
                   ["ignore", "ignore", "pipe", "pipe"]);
  let number = "";
  x.stdio[3].on("data", (d) => (number += d));
  const n = await until("the X server's display number", () => /^\d+\n/.test(number) && number.trim(), { procs: [x] });
  await until("the X server to accept connections", () => new Promise((resolve) => {
    const c = net.connect(`/tmp/.X11-unix/X${n}`);
    c.on("connect", () => { c.destroy(); resolve(true); });
    c.on("error", () => resolve(false));
  }), { procs: [x] });
  x.display = `:${n}`;
  return x;
}

// A private session bus, so nothing is started on the display's behalf that outlives the test.
async function startBus(root) {
  const bus = launch("dbus-daemon", "dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1",
    `--address=unix:path=${join(root, "bus")}`], process.env);
  bus.address = (await until("the session bus address", () => /\n/.test(bus.output) && bus.output.split("\n")[0], { procs: [bus] }));
  return bus;
}

// Everything one test needs: its own X server and session bus, folders, and the programs it
// starts, all stopped and waited for (in that order, folders last) when the test ends.
async function desktop(t) {
  const root = mkdtempSync(join(tmpdir(), "qb-app-"));
  const owned = [];
  let boxes = 0;
  t.after(async () => {
    for (const p of owned.reverse()) await stopGroup(p).catch(() => {});
    rmSync(root, { recursive: true, force: true });
  });
  const xvfb = await startXvfb();
  owned.push(xvfb);
  const bus = await startBus(root);
  owned.push(bus);
  const base = {
    ...process.env, DISPLAY: xvfb.display, DBUS_SESSION_BUS_ADDRESS: bus.address,
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1", WEBKIT_DISABLE_COMPOSITING_MODE: "1", NO_AT_BRIDGE: "1", GDK_BACKEND: "x11",
  };
  return {
    // A home of its own whose settings put the local server on a port of its own; `fresh`, none
    // of the app's folders yet (its server then tries the usual port).
    async sandbox({ fresh = false } = {}) {
      const home = join(root, `home${++boxes}`);
      const data = join(home, "data", "app.quibbet.desktop");
      const port = fresh ? null : await freePort();
      mkdirSync(fresh ? home : data, { recursive: true });
      if (!fresh) writeFileSync(join(data, "settings.json"), JSON.stringify({ overlayPort: port }));
      return {
        root: home, data, port,
        log: join(home, "state", "app.quibbet.desktop", "logs", "quibbet.log"),
        env: { ...base, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_STATE_HOME: join(home, "state"),
               XDG_CONFIG_HOME: join(home, "config"), XDG_RUNTIME_DIR: join(home, "run") },
      };
    },
    start(name, cmd, args, e, stdio) {
      const p = launch(name, cmd, args, e, stdio);
      owned.push(p);
      return p;
    },
    app(args, box) { return this.start("quibbet", exe, args, box.env); },
  };
}

// Visible windows of that name; null while the search itself fails (a window went meanwhile).
function windows(e, name) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", name], { env: e }).toString().trim().split("\n").filter(Boolean);
  } catch (err) {
    return err.status === 1 && !String(err.stderr).trim() ? [] : null;
  }
}
const logHas = (box, text) => existsSync(box.log) && readFileSync(box.log, "utf8").includes(text);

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

// Drives the app's window over WebDriver: `run` executes an async script, `invoke` a command.
async function driveApp(desk, box, binary = exe) {
  let driver;
  let base;
  for (let attempt = 0; ; attempt++) {
    const port = await freePort();
    driver = desk.start("WebKitWebDriver", "WebKitWebDriver", [`--port=${port}`], box.env);
    base = `http://127.0.0.1:${port}`;
    const up = await until("the driver", async () => {
      if (exitedEarly(driver)) return "ended";
      try { return (await fetch(base + "/status")).ok && "up"; } catch { return false; }
    });
    if (up === "up") break;
    if (attempt === 2) throw new Error(`WebKitWebDriver did not start: ${driver.output}`);  // its port was taken meanwhile
  }
  const wd = async (method, path, body) => {
    const r = await fetch(base + path, { method, headers: { "content-type": "application/json" }, body: body && JSON.stringify(body) });
    return r.json();
  };
  const session = await wd("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
  });
  const id = session.value.sessionId;
  assert.ok(id, JSON.stringify(session));
  const run = async (script) => (await wd("POST", `/session/${id}/execute/async`, { script, args: [] })).value;
  const invoke = (cmd, args) => run(`const done = arguments[arguments.length - 1];
    const go = () => window.__quibbet.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).then((v) => done({ ok: v }), (e) => done({ err: e }));
    if (window.__quibbet) go(); else addEventListener("DOMContentLoaded", go);`);
  // The answer as the page holds it, written back to text in the page: key order survives.
  const invokeText = (cmd, args) => run(`const done = arguments[arguments.length - 1];
    window.__quibbet.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).then((v) => done(JSON.stringify(v)), (e) => done("error " + e));`);
  // Posts `text` in place of the bridge's own message for one call ("$ID" becomes the call's id),
  // so the answer still settles that call's promise.
  const post = (text) => run(`const done = arguments[arguments.length - 1];
    const h = window.webkit.messageHandlers.quibbet;
    const real = h.postMessage;
    h.postMessage = (m) => { h.postMessage = real; real.call(h, ${JSON.stringify(text)}.replace("$ID", JSON.parse(m).id)); };
    window.__quibbet.invoke("unused", {}).then((v) => done({ ok: v }), (e) => done({ err: e }));`);
  // Ending the session closes the app; the driver, its app and their WebKit processes are one
  // process group, waited for as a whole.
  const close = async () => {
    await wd("DELETE", `/session/${id}`);
    await stopGroup(driver);
  };
  return { run, invoke, invokeText, post, close };
}

test("a WebDriver session drives the main window's commands", { skip }, async (t) => {
  const desk = await desktop(t);
  const box = await desk.sandbox();
  const { run, invoke, close } = await driveApp(desk, box);
  assert.equal(await run("arguments[0](window.__quibbet.label)"), "main");
  const status = await until("the shared state", async () => { const r = await invoke("get_status", {}); return r.ok && r; });
  assert.equal(Object.keys(status.ok).length, 20);
  assert.equal(status.ok.paused, false);
  assert.deepEqual(await invoke("get_library", {}), { ok: [] });
  assert.deepEqual(await invoke("Get_status", {}), { err: "Command Get_status not found" });
  assert.deepEqual(await invoke("plugin:updater|check", {}), { err: "Command plugin:updater|check not allowed by ACL" });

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
    "remoteUrl", "twitch", "obs", "streamelements", "streamlabs", "voiceChat", "update", "upgradeRequired", "obsStreaming",
    "queueLen", "playing", "bindingRedemptionFor", "hotkeyErrors", "serverError", "overlayAudio", "audio", "paused"]);

  // Malformed calls each get an error, and the app goes on answering.
  const malformed = [
    ['{"id":$ID,"cmd":"get_status","args":{"x":1e400}}', /^invalid args `args` for command `get_status`: number out of range/],
    ['{"id":$ID,"cmd":7}', /^invalid window call: invalid type: integer `7`, expected a string/],
    ['{"id":$ID,"cmd":"plugin:dialog|open","args":null}', /^invalid args `args` for command `plugin:dialog\|open`: invalid type: null/],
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
