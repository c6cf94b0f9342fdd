// The real application and the processes it starts: WebKit's helpers hold none of the app's
// sockets or files, the phone remote's rebind finds its port free while the settings window is
// open, with a served overlay page that reconnects each time, and media imported under a name
// that begins like a speech file's outlive the next start.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { skip, have, exe, until, desktop, windows, driveApp } from "./harness.mjs";
import { wav } from "../web/lib/fixtures.mjs";
import { launch as chromium, CHROMIUM } from "../web/lib/browser.mjs";
import { descendants } from "../web/lib/watchdog.mjs";
import { fetchSignal, limit } from "../web/lib/time.mjs";

// Drives the app through a wrapper that notes the app's process id before becoming the app.
async function driveWithPid(desk, box) {
  const wrapper = join(box.root, "app.sh");
  writeFileSync(wrapper, `#!/bin/sh\necho $$ > "${box.root}/app.pid"\nexec "${exe}" "$@"\n`);
  chmodSync(wrapper, 0o755);
  const drive = await driveApp(desk, box, wrapper);
  return { ...drive, pid: Number(readFileSync(join(box.root, "app.pid"), "utf8")) };
}

const read = (path) => { try { return readFileSync(path, "utf8"); } catch { return ""; } };

// The open descriptors of a process beyond the standard three, as their link texts.
function descriptors(pid) {
  let names = [];
  try { names = readdirSync(`/proc/${pid}/fd`); } catch { return []; }
  return names.filter((fd) => Number(fd) > 2).flatMap((fd) => {
    try { return [{ fd: Number(fd), target: readlinkSync(`/proc/${pid}/fd/${fd}`) }]; } catch { return []; }
  });
}

// The app's own sockets: those of its server's port (the listener and the accepted pages) and
// its single-instance socket, as "socket:[inode]" link texts.
function ownSockets(box) {
  const own = new Set();
  const port = box.port.toString(16).toUpperCase().padStart(4, "0");
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    for (const line of read(table).split("\n").slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length > 9 && f[1].endsWith(`:${port}`)) own.add(`socket:[${f[9]}]`);
    }
  }
  for (const line of read("/proc/net/unix").split("\n").slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f.length > 7 && f[7].startsWith(box.root)) own.add(`socket:[${f[6]}]`);
  }
  return own;
}

// An overlay page as the server sees one: a socket that says hello.
async function overlaySocket(port) {
  return until("an overlay socket", () => new Promise((resolve) => {
    const s = new WebSocket(`ws://127.0.0.1:${port}/ws`);
    s.onopen = () => { s.send(JSON.stringify({ type: "hello" })); resolve(s); };
    s.onerror = () => resolve(null);
  }));
}

test("WebKit's processes hold none of the app's sockets or its log file", { skip }, async (t) => {
  const desk = await desktop(t);
  const box = await desk.sandbox();
  const { invoke, run, close, pid, handles, current, switchTo } = await driveWithPid(desk, box);
  await until("the server", async () => (await invoke("get_status", {})).ok?.overlayUrl);
  assert.deepEqual(await invoke("open_settings", {}), { ok: null });
  await until("the settings window", () => windows(box.env, "^Settings$")?.length === 1);
  // Its title bar follows its page's title: once the page has loaded, the window keeps its name
  // (a wait begun after the load looks for this name too).
  const main = await current();
  const settings = await until("the settings window's handle", async () => (await handles()).find((h) => h !== main));
  await switchTo(settings);
  await until("the settings page loaded", async () =>
    (await run("arguments[arguments.length - 1](document.readyState)")) === "complete");
  assert.deepEqual(windows(box.env, "^Settings$")?.length, 1, "the settings window keeps its name once its page has loaded");
  await switchTo(main);
  const page = await overlaySocket(box.port);
  await until("the page counted", async () => (await invoke("get_status", {})).ok?.overlayClients === 1);

  const own = ownSockets(box);
  const app = new Set(descriptors(pid).map((d) => d.target));
  assert.ok([...own].filter((s) => app.has(s)).length >= 3, `listener, page and instance socket: ${[...own]}`);
  assert.ok(app.has(box.log), "the app holds its log file");
  const helpers = descendants(pid).filter((p) => p.name.startsWith("WebKit"));
  assert.ok(helpers.length >= 2, JSON.stringify(descendants(pid)));
  for (const helper of helpers) {
    const leaked = descriptors(helper.pid).filter((d) => own.has(d.target) || d.target === box.log);
    assert.deepEqual(leaked, [], `${helper.name} (${helper.pid}) holds the app's descriptors`);
  }
  page.close();
  await close();
});

test("the phone remote goes on and off three times with the settings window open; the overlay page reconnects each time",
     { skip: skip || !existsSync(CHROMIUM) }, async (t) => {
  const desk = await desktop(t);
  const box = await desk.sandbox();
  const { invoke, close } = await driveApp(desk, box);
  await until("the server", async () => (await invoke("get_status", {})).ok?.overlayUrl);
  assert.deepEqual(await invoke("open_settings", {}), { ok: null });
  await until("the settings window", () => windows(box.env, "^Settings$")?.length === 1);

  const browser = await chromium();
  t.after(() => browser.close());
  // Counts the page's socket openings: each rebind must bring one more.
  await browser.context.addInitScript(() => {
    const Real = window.WebSocket;
    window.__opened = 0;
    window.WebSocket = class extends Real {
      constructor(...args) { super(...args); this.addEventListener("open", () => window.__opened++); }
    };
  });
  const page = await browser.context.newPage();
  const overlay = `http://127.0.0.1:${box.port}/overlay`;
  await page.goto(overlay);
  const settled = async (opened) => {
    await until(`socket opening ${opened}`, async () => (await page.evaluate(() => window.__opened)) === opened);
    const status = await until("the page counted", async () => {
      const s = (await invoke("get_status", {})).ok;
      return s?.overlayClients === 1 && s;
    });
    assert.equal(status.serverError, null);
    assert.equal((await fetch(overlay, { signal: fetchSignal(limit(30000)) })).status, 200);
  };
  await settled(1);
  const binds = () => read(box.log).split("\n").filter((l) => l.includes("overlay server listening on ")).length;
  let opened = 1;
  for (let round = 0; round < 3; round++) {
    for (const enabled of [true, false]) {
      const before = binds();
      const s = (await invoke("get_settings", {})).ok;
      const saved = await invoke("save_settings", { settings: { ...s, remote: { ...s.remote, enabled } } });
      assert.ok(saved.ok, JSON.stringify(saved));
      await until(`the bind with the remote ${enabled ? "on" : "off"}`, () => binds() === before + 1 ||
        read(box.log).includes("cannot bind"));
      assert.ok(!read(box.log).includes("cannot bind"), read(box.log));
      await settled(++opened);
    }
  }
  await close();
});

test("a sound imported as tts.wav still plays after a restart", { skip: skip || !have("pulseaudio") || !have("pactl") },
     async (t) => {
  const desk = await desktop(t);
  const pulse = await desk.pulse();
  const box = await desk.sandbox();
  const source = join(box.root, "tts.wav");
  writeFileSync(source, wav(0.5, { rate: 8000 }));
  let app = await driveApp(desk, box);
  await until("the shared state", async () => (await app.invoke("get_status", {})).ok);
  const imported = await app.invoke("import_files", { paths: [source] });
  assert.ok(imported.ok, JSON.stringify(imported));
  const [card] = (await app.invoke("get_library", {})).ok;
  assert.match(card.sound.file, /^tts-[0-9a-f]{8}\.wav$/);
  await app.close();

  app = await driveApp(desk, box);
  await until("the shared state", async () => (await app.invoke("get_status", {})).ok);
  assert.ok(existsSync(join(box.data, "media", card.sound.file)), "the start-up kept the imported file");
  // No overlay page is connected: the card plays on this machine's own output.
  assert.deepEqual(await app.invoke("play_item", { id: card.id }), { ok: "offline:err.play.localOnly" });
  await until("the sound on the sound server", () => pulse.pactl("list", "short", "sink-inputs").trim() !== "");
  await app.close();
});
