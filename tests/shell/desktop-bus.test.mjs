// The app with the desktop's session-bus services faked on its private bus: global shortcuts
// through the desktop portal in a Wayland session, and the tray item a StatusNotifier host shows.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { skip, until, stopGroup, desktop, windows, logHas, driveApp } from "./harness.mjs";

const portalExe = process.env.QUIBBET_FAKE_PORTAL;
const watcherExe = process.env.QUIBBET_FAKE_WATCHER;

// A fake's output as lines; `ask` writes a command and waits for the answer line that starts so.
function lines(p) {
  const all = () => p.output.split("\n").filter(Boolean);
  return {
    all,
    async ask(command, answer) {
      const before = all().length;
      p.stdin.write(command + "\n");
      return until(`the answer to ${command}`, () => all().slice(before).find((l) => l.startsWith(answer)), { procs: [p] });
    },
  };
}

function overlaySocket(box, procs) {
  const messages = [];
  return until("the overlay socket", () => new Promise((resolve) => {
    const s = new WebSocket(`ws://127.0.0.1:${box.port}/ws`);
    s.onopen = () => resolve(s);
    s.onerror = () => resolve(null);
  }), { procs }).then((ws) => {
    ws.onmessage = (m) => messages.push(JSON.parse(m.data));
    return { ws, messages };
  });
}

const horn = { id: "c-horn", name: "Horn", hotkey: "Ctrl+Alt+KeyH", visual: { source: { type: "preset", preset: "confetti" } } };

test("in a Wayland session the portal binds the hotkeys, and its Activated plays the card on the overlay", { skip }, async (t) => {
  const desk = await desktop(t);
  const box = await desk.sandbox({
    settings: { panicHotkey: "CmdOrCtrl+Shift+Period", pauseHotkey: "CmdOrCtrl+Shift+KeyP", randomHotkeys: [{ hotkey: "Alt+Digit1", tag: " memes " }] },
    files: { "library.json": JSON.stringify([horn]) },
  });
  const portal = desk.start("fake portal", portalExe, [box.env.DBUS_SESSION_BUS_ADDRESS], box.env, ["pipe", "pipe", "pipe"]);
  const out = lines(portal);
  await until("the fake portal", () => out.all().includes("ready"), { procs: [portal] });
  const app = desk.app(["--autostart"], { ...box, env: { ...box.env, XDG_SESSION_TYPE: "wayland" } });
  await until("the shortcuts bound", () => out.all().includes("end"), { procs: [app, portal] });
  const bound = out.all().filter((l) => l.startsWith("bound ")).map((l) => l.slice(6).split("\t"));
  assert.deepEqual(bound.map(([, trigger, description]) => [description, trigger]).sort(), [
    ["Pause triggers", "CTRL+SHIFT+p"],
    ["Play Horn", "CTRL+ALT+h"],
    ["Play a random card tagged memes", "ALT+1"],
    ["Stop all", "CTRL+SHIFT+period"],
  ]);
  assert.ok(logHas(box, "global shortcuts through the desktop portal"));
  await until("the start-up to finish", () => logHas(box, "started in the tray"), { procs: [app] });
  // No StatusNotifier watcher on this bus: a system-tray icon stands in.
  await until("the stand-in tray icon", () => logHas(box, "tray: no StatusNotifier host; using a system tray icon"), { procs: [app] });

  const { ws, messages } = await overlaySocket(box, [app]);
  ws.send(JSON.stringify({ type: "hello" }));
  await until("the stage", () => messages.some((m) => m.type === "stage"), { procs: [app] });
  const [id] = bound.find(([, , description]) => description === "Play Horn");
  portal.stdin.write(`press ${id}\n`);
  const play = await until("the card played", () => messages.find((m) => m.type === "play"), { procs: [app] });
  assert.equal(play.itemId, "c-horn");
  ws.close();
  assert.equal(await stopGroup(app), 0);
  portal.stdin.end();
  await stopGroup(portal);
});

test("a StatusNotifier host sees the app's item: its tooltip with the held tips, a left click showing the window, the menu", { skip }, async (t) => {
  const desk = await desktop(t);
  const box = await desk.sandbox();
  const watcher = desk.start("fake watcher", watcherExe, [box.env.DBUS_SESSION_BUS_ADDRESS], box.env, ["pipe", "pipe", "pipe"]);
  const host = lines(watcher);
  await until("the fake watcher", () => host.all().includes("ready"), { procs: [watcher] });
  const { invoke, close } = await driveApp(desk, box);
  await until("the item registered", () => host.all().some((l) => l.startsWith("registered ")), { procs: [watcher] });
  await until("the start-up to finish", () => logHas(box, "started"));
  assert.ok(!logHas(box, "using a system tray icon"), "a host shows the item: no stand-in icon");

  assert.equal(await host.ask("get Title", "Title"), "Title 'Quibbet'");
  assert.match(await host.ask("get ToolTip", "ToolTip"), /^ToolTip \('[^']*', \[\], 'Quibbet', ''\)$/);
  assert.equal(await host.ask("get ItemIsMenu", "ItemIsMenu"), "ItemIsMenu false");
  assert.equal(await host.ask("menu", "menu"), "menu Show Quibbet|Stop all|Pause triggers|-|Send feedback|Quit Quibbet");

  // The page's taskbar badge count goes with the tooltip; none clears it.
  assert.deepEqual(await invoke("set_badge_count", { value: 3 }), { ok: null });
  assert.match(await host.ask("get ToolTip", "ToolTip"), /, 'Quibbet', '3 held tips'\)$/);
  assert.deepEqual(await invoke("set_badge_count", { value: null }), { ok: null });
  assert.match(await host.ask("get ToolTip", "ToolTip"), /, 'Quibbet', ''\)$/);

  // Hidden, as closed to the tray: a left click on the item brings the window back.
  const [win] = await until("the main window", () => windows(box.env, "^Quibbet$")?.length && windows(box.env, "^Quibbet$"));
  execFileSync("xdotool", ["windowunmap", win], { env: box.env });
  await until("the window to hide", () => windows(box.env, "^Quibbet$")?.length === 0);
  await host.ask("activate", "activated");
  await until("the window shown by a left click", () => windows(box.env, "^Quibbet$")?.length > 0);

  // The pause entry's tick follows the engine.
  await host.ask("click Pause triggers", "clicked");
  await until("the tick", async () => (await host.ask("menu", "menu")).includes("[x] Pause triggers"));
  assert.equal((await invoke("get_status", {})).ok.paused, true);
  await close();
  watcher.stdin.end();
  await stopGroup(watcher);
});
