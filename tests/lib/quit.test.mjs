// Quitting the real application while it is busy: the settings window open, two overlay pages
// connected and a long sound playing on the sound server. The process ends with code 0 within a
// second (times the suite's time factor). QUIBBET_EXE may be a sanitizer build (scripts/asan).
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { skip, have, exe, until, desktop, windows, driveApp } from "./harness.mjs";
import { wav } from "../web/lib/fixtures.mjs";
import { limit } from "../web/lib/time.mjs";

// An overlay page as the local server sees one: a socket that says hello, records what it is
// sent and answers each play as a page whose sound started.
async function overlayPage(port, procs) {
  const page = { messages: [] };
  page.ws = await until("an overlay socket", () => new Promise((resolve) => {
    const s = new WebSocket(`ws://127.0.0.1:${port}/ws`);
    s.onopen = () => resolve(s);
    s.onerror = () => resolve(null);
  }), { procs });
  page.ws.onmessage = (m) => {
    const msg = JSON.parse(m.data);
    page.messages.push(msg);
    if (msg.type === "play") page.ws.send(JSON.stringify({ type: "played", playId: msg.playId, audio: "ok", obs: false }));
  };
  page.ws.send(JSON.stringify({ type: "hello" }));
  await until("the stage", () => page.messages.some((m) => m.type === "stage"), { procs });
  return page;
}

test("quitting during a play, with the settings window and two overlay pages open, ends at once with 0",
     { skip: skip || !have("pulseaudio") || !have("pactl") }, async (t) => {
  const desk = await desktop(t);
  const pulse = await desk.pulse();
  const box = await desk.sandbox({
    settings: { audio: { stream: "overlay", monitor: true } },
    files: { "media/long.wav": wav(120, { rate: 8000 }) },
  });
  // The driver starts this in place of the app, so the test can see how the app itself ended.
  const wrapper = join(box.root, "app.sh");
  writeFileSync(wrapper, `#!/bin/sh
"${exe}" "$@" > "${box.root}/app.out" 2>&1 &
echo $! > "${box.root}/app.pid"
wait $!
code=$?
echo "$code $(date +%s%3N)" > "${box.root}/app.exit.tmp" && mv "${box.root}/app.exit.tmp" "${box.root}/app.exit"
`);
  chmodSync(wrapper, 0o755);
  const { invoke } = await driveApp(desk, box, wrapper);
  const pid = Number(readFileSync(join(box.root, "app.pid"), "utf8"));
  await until("the shared state", async () => (await invoke("get_status", {})).ok);

  assert.deepEqual(await invoke("open_settings", {}), { ok: null });
  await until("the settings window", () => windows(box.env, "^Settings$")?.length === 1);
  const pages = [await overlayPage(box.port), await overlayPage(box.port)];
  await until("both pages counted", async () => (await invoke("get_status", {})).ok?.overlayClients === 2);

  const card = { name: "Long", sound: { file: "long.wav", volume: 1 } };
  const saved = (await invoke("save_item", { item: card })).ok.saved;
  assert.deepEqual(await invoke("play_item", { id: saved.id }), { ok: "played" });
  await until("the play on both pages", () => pages.every((p) => p.messages.some((m) => m.type === "play")));
  await until("the sound on the sound server", () => pulse.pactl("list", "short", "sink-inputs").trim() !== "");
  assert.deepEqual((await invoke("get_status", {})).ok.playing, [saved.id]);

  // A termination signal quits as the tray's Quit entry does.
  const asked = Date.now();
  process.kill(pid, "SIGTERM");
  const exitFile = join(box.root, "app.exit");
  await until("the app to end", () => existsSync(exitFile), { ms: 30000 });
  const [code, at] = readFileSync(exitFile, "utf8").trim().split(" ").map(Number);
  assert.equal(code, 0, readFileSync(join(box.root, "app.out"), "utf8"));
  t.diagnostic(`quitting took ${at - asked} ms`);
  assert.ok(at - asked <= limit(1000), `quitting took ${at - asked} ms`);
});
