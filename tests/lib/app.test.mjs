// The real application under a private X server: start-up, single instance, and its window
// driven over WebKit's WebDriver, calling commands through window.__quibbet.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, existsSync, rmSync, statSync, writeFileSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import net from "node:net";

const exe = process.env.QUIBBET_EXE;
const have = (cmd) => { try { execFileSync("sh", ["-c", `command -v ${cmd}`]); return true; } catch { return false; } };
const skip = !exe || !have("Xvfb") || !have("WebKitWebDriver") || !have("xdotool");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, fn, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}
const freePort = () => new Promise((resolve) => {
  const s = net.createServer();
  s.listen(0, "127.0.0.1", () => { const p = s.address().port; s.close(() => resolve(p)); });
});

let xvfb;
let env;
const procs = [];

function sandbox() {
  const root = mkdtempSync(join(tmpdir(), "qb-app-"));
  return {
    root,
    env: {
      ...env,
      HOME: root,
      XDG_DATA_HOME: join(root, "data"),
      XDG_STATE_HOME: join(root, "state"),
      XDG_CONFIG_HOME: join(root, "config"),
      XDG_RUNTIME_DIR: join(root, "run"),
    },
  };
}

// A data folder whose settings put the local server on a port of its own.
function withPort(box, port) {
  const data = join(box.root, "data", "app.quibbet.desktop");
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, "settings.json"), JSON.stringify({ overlayPort: port }));
}

function start(args, e) {
  const p = spawn(exe, args, { env: e, stdio: ["ignore", "pipe", "pipe"] });
  p.output = "";
  p.stdout.on("data", (d) => (p.output += d));
  p.stderr.on("data", (d) => (p.output += d));
  p.exited = new Promise((r) => p.on("exit", (code) => r(code)));
  procs.push(p);
  return p;
}

function windows(e, name) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", name], { env: e }).toString().trim().split("\n").filter(Boolean);
  } catch { return []; }
}

before(async () => {
  if (skip) return;
  const display = `:${200 + (process.pid % 300)}`;
  xvfb = spawn("Xvfb", [display, "-nolisten", "tcp", "-screen", "0", "1600x1000x24"], { stdio: "ignore" });
  env = { ...process.env, DISPLAY: display, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1", WEBKIT_DISABLE_COMPOSITING_MODE: "1",
          NO_AT_BRIDGE: "1", GDK_BACKEND: "x11" };
  await until("Xvfb", () => existsSync(`/tmp/.X11-unix/X${display.slice(1)}`));
  await sleep(200);
});

after(() => {
  for (const p of procs) if (p.exitCode === null) p.kill("SIGKILL");
  if (xvfb) xvfb.kill();
});

test("starts with its data folder, a single instance and a hidden login start", { skip }, async () => {
  const box = sandbox();
  const first = start([], box.env);
  await until("the main window", () => windows(box.env, "^Quibbet$").length > 0);
  const data = join(box.root, "data", "app.quibbet.desktop");
  assert.ok(existsSync(join(data, "settings.json")), first.output);
  assert.equal(statSync(data).mode & 0o777, 0o700);
  const [win] = windows(box.env, "^Quibbet$");
  const geom = execFileSync("xdotool", ["getwindowgeometry", win], { env: box.env }).toString();
  assert.match(geom, /Geometry: 1240x820/);

  // Hide it, then start again: the running one shows its window and the new one exits 0.
  execFileSync("xdotool", ["windowunmap", win], { env: box.env });
  await until("the window to hide", () => windows(box.env, "^Quibbet$").length === 0);
  const second = start([], box.env);
  assert.equal(await second.exited, 0);
  await until("the window to come back", () => windows(box.env, "^Quibbet$").length > 0);
  first.kill("SIGTERM");
  await first.exited;

  const quiet = sandbox();
  const hidden = start(["--autostart"], quiet.env);
  await until("the data folder", () => existsSync(join(quiet.root, "data", "app.quibbet.desktop", "settings.json")));
  await sleep(1500);
  assert.equal(windows(quiet.env, "^Quibbet$").length, 0, "a login start keeps the window hidden");
  hidden.kill("SIGTERM");
  await hidden.exited;
  rmSync(box.root, { recursive: true, force: true });
  rmSync(quiet.root, { recursive: true, force: true });
});

// Drives the app's window over WebDriver: `run` executes an async script, `invoke` a command.
async function driveApp(box, binary = exe) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env: box.env, stdio: "ignore" });
  procs.push(driver);
  const base = `http://127.0.0.1:${port}`;
  const wd = async (method, path, body) => {
    const r = await fetch(base + path, { method, headers: { "content-type": "application/json" }, body: body && JSON.stringify(body) });
    return r.json();
  };
  await until("the driver", async () => { try { return (await fetch(base + "/status")).ok; } catch { return false; } });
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
  // Ends the session and waits for the app to go, so the next test's app can take the hotkeys.
  const close = async () => {
    await wd("DELETE", `/session/${id}`);
    await until("the driven app to end", () => windows(box.env, "^Quibbet$").length === 0);
    driver.kill();
  };
  return { run, invoke, invokeText, post, close };
}

test("a WebDriver session drives the main window's commands", { skip }, async () => {
  const box = sandbox();
  const { run, invoke, close } = await driveApp(box);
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
  rmSync(box.root, { recursive: true, force: true });
});

test("window calls always answer, in the records' own form", { skip }, async () => {
  const box = sandbox();
  const { run, invoke, invokeText, post, close } = await driveApp(box);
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
  rmSync(box.root, { recursive: true, force: true });
});

test("the panic hotkey stops everything once per press; a taken one is reported", { skip }, async () => {
  const box = sandbox();
  const port = await freePort();
  withPort(box, port);
  const app = start(["--autostart"], box.env);
  const messages = [];
  const ws = await until("the overlay socket", () => new Promise((resolve) => {
    const s = new WebSocket(`ws://127.0.0.1:${port}/ws`);
    s.onopen = () => resolve(s);
    s.onerror = () => resolve(null);
  }));
  ws.onmessage = (m) => messages.push(JSON.parse(m.data));
  ws.send(JSON.stringify({ type: "hello" }));
  await sleep(300);
  execFileSync("xdotool", ["key", "ctrl+shift+period"], { env: box.env });
  await until("a stop message", () => messages.some((m) => m.type === "stop"), 5000);
  await sleep(700);
  assert.equal(messages.filter((m) => m.type === "stop").length, 1);
  ws.close();
  app.kill("SIGTERM");
  await app.exited;

  // Another program holds the combination before Quibbet starts.
  const holder = spawn(process.env.QUIBBET_GRAB_HOLDER, [], { env: box.env, stdio: ["pipe", "pipe", "inherit"] });
  procs.push(holder);
  await new Promise((r) => holder.stdout.once("data", r));
  const second = start(["--autostart"], box.env);
  const log = join(box.root, "state", "app.quibbet.desktop", "logs", "quibbet.log");
  await until("the hotkey warning", () => existsSync(log) && readFileSync(log, "utf8").includes("hotkeys not registered: CmdOrCtrl+Shift+Period"));
  assert.match(readFileSync(log, "utf8"), /panic hotkey CmdOrCtrl\+Shift\+Period: already used by another program/);
  second.kill("SIGTERM");
  await second.exited;
  holder.stdin.end();
  rmSync(box.root, { recursive: true, force: true });
});

// The real front end, as the shipped executable embeds it.
const appExe = process.env.QUIBBET_APP_EXE;
const noFrontEnd = skip || !appExe || !existsSync(new URL("../../ui/dist/index.html", import.meta.url));

test("switching the language relabels the window and sets the page language", { skip: noFrontEnd }, async () => {
  const table = (code) => JSON.parse(readFileSync(new URL(`../../ui/src/i18n/tables/${code}.json`, import.meta.url), "utf8"));
  const navKeys = ["nav.memes", "nav.add", "nav.stream", "nav.viewers", "feedback.open", "nav.settings"];
  const box = sandbox();
  // English at first, whatever the machine's own language.
  Object.assign(box.env, { LANG: "C.UTF-8", LC_ALL: "C.UTF-8", LANGUAGE: "" });
  const { run, invoke, close } = await driveApp(box, appExe);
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
  rmSync(box.root, { recursive: true, force: true });
});
