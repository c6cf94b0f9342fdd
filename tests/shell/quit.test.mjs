// Quitting the real application while it is busy: the settings window open, two overlay pages
// connected, pages coming and going (each a status for the windows) and a long sound playing on
// the sound server. The process ends with code 0, without waiting for the sound, and nothing
// reaches WebKit off the main thread meanwhile. QUIBBET_EXE may be a sanitizer build (scripts/asan).
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import net from "node:net";
import { skip, have, exe, until, desktop, windows, driveApp, exitedEarly, stopGroup } from "./harness.mjs";
import { wav } from "../web/lib/fixtures.mjs";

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

// The devices of a streamer with voice chat on: the stream and the monitor each on a device of
// its own, and the microphone carried to a virtual cable. Every layer that talks to the sound
// server is then in use when the app quits.
function streamerDevices(pulse) {
  for (const [name, description] of [["stream_out", "Stream_Out"], ["monitor_out", "Monitor_Out"], ["voice_cable", "Voice_Cable"]])
    pulse.pactl("load-module", "module-null-sink", `sink_name=${name}`, `sink_properties=device.description=${description}`);
  pulse.pactl("load-module", "module-sine-source", "source_name=mic");
  pulse.pactl("set-default-source", "mic");
  return {
    audio: { stream: "device", streamDevice: "Stream_Out", monitor: true, monitorDevice: "Monitor_Out" },
    voiceChat: { enabled: true, outputDevice: "Voice_Cable", micDevice: null },
  };
}

// The app's way to the sound server, through a relay that reads the native protocol's packets
// both ways: each connection's requests and the answers they got, and which connection records
// the microphone (voice chat's capture stream has a connection of its own; the listings of voice
// chat and the device watcher go over the layer they share). With
// shared memory off every packet goes over the socket. A request still unanswered when the server
// is frozen is a wait of the app on it; the streams' own timing requests do not count.
const command = 0xffffffff;
const [cmdError, cmdReply, cmdCreateRecord] = [0, 2, 5];
const listings = new Set([20, 21, 22, 23, 24]);  // server info, a sink or sinks, a source or sources
function soundRelay(root, server) {
  const path = join(root, "sound-relay");
  const connections = [];
  const frames = (onFrame) => {
    let buf = Buffer.alloc(0);
    return (chunk) => {
      buf = Buffer.concat([buf, chunk]);
      while (buf.length >= 20 && buf.length >= 20 + buf.readUInt32BE(0)) {
        const length = buf.readUInt32BE(0);
        const payload = buf.subarray(20, 20 + length);
        // A command's tag structure opens with its command and tag, each an 'L' and four bytes.
        if (buf.readUInt32BE(4) === command && payload.length >= 10 && payload[0] === 0x4c && payload[5] === 0x4c)
          onFrame(payload.readUInt32BE(1), payload.readUInt32BE(6));
        buf = buf.subarray(20 + length);
      }
    };
  };
  const relay = net.createServer((app) => {
    const c = { voice: false, open: new Map() };
    connections.push(c);
    const up = net.connect(server);
    // Whatever the server's state, the app's bytes are read: a request is seen when it is sent.
    const fromApp = frames((cmd, tag) => {
      if (cmd === cmdCreateRecord) c.voice = true;
      c.open.set(tag, cmd);
    });
    const fromServer = frames((cmd, tag) => { if (cmd === cmdReply || cmd === cmdError) c.open.delete(tag); });
    app.on("data", (d) => { fromApp(d); up.write(d); });
    up.on("data", (d) => { fromServer(d); app.write(d); });
    for (const [a, b] of [[app, up], [up, app]]) {
      a.on("error", () => b.destroy());
      a.on("close", () => b.destroy());
    }
  });
  return new Promise((resolve) => relay.listen(path, () => resolve({
    address: `unix:${path}`,
    close: () => relay.close(),
    // How many listings are unanswered on the connection that records, and on the others. Each
    // thread waits for one answer at a time, and only voice chat and the watcher list devices, so
    // two in all are theirs.
    waiting: () => {
      const open = (cs) => cs.reduce((n, c) => n + [...c.open.values()].filter((cmd) => listings.has(cmd)).length, 0);
      return { recording: open(connections.filter((c) => c.voice)), other: open(connections.filter((c) => !c.voice)) };
    },
  })));
}
const stopped = (pid) => { try { return readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1][0] === "T"; } catch { return false; } };

// The sound's length is the bound: a quit that waited for the play would take it whole.
const clipSeconds = 120;

// Pages that connect and leave without pause, each changing the overlay count the windows show.
function churnPages(port) {
  const churn = { on: true, done: 0, stop() { this.on = false; } };
  const once = () => {
    if (!churn.on) return;
    const s = new WebSocket(`ws://127.0.0.1:${port}/ws`);
    s.onmessage = () => s.close();  // the stage: the page was counted
    s.onopen = () => s.send(JSON.stringify({ type: "hello" }));
    s.onclose = () => { churn.done++; setTimeout(once, 0); };
    s.onerror = () => {};
  };
  for (let i = 0; i < 4; i++) once();
  return churn;
}

// The driver starts this in place of the app, so the test can see how the app itself ended.
function exitRecorder(box) {
  const wrapper = join(box.root, "app.sh");
  writeFileSync(wrapper, `#!/bin/sh
"${exe}" "$@" > "${box.root}/app.out" 2>&1 &
echo $! > "${box.root}/app.pid"
wait $!
code=$?
echo "$code $(date +%s%3N)" > "${box.root}/app.exit.tmp" && mv "${box.root}/app.exit.tmp" "${box.root}/app.exit"
`);
  chmodSync(wrapper, 0o755);
  return wrapper;
}

test("quitting during a play, with the settings window and overlay pages open, ends with 0 before the sound would",
     { skip: skip || !have("pulseaudio") || !have("pactl") }, async (t) => {
  const desk = await desktop(t);
  const pulse = await desk.pulse();
  const box = await desk.sandbox({
    settings: streamerDevices(pulse),
    files: { "media/long.wav": wav(clipSeconds, { rate: 8000 }) },
  });
  const { invoke } = await driveApp(desk, box, exitRecorder(box));
  const pid = Number(readFileSync(join(box.root, "app.pid"), "utf8"));
  await until("voice chat connected", async () => (await invoke("get_status", {})).ok?.voiceChat.state === "connected");

  assert.deepEqual(await invoke("open_settings", {}), { ok: null });
  await until("the settings window", () => windows(box.env, "^Settings$")?.length === 1);
  const pages = [await overlayPage(box.port), await overlayPage(box.port)];
  await until("both pages counted", async () => (await invoke("get_status", {})).ok?.overlayClients === 2);

  const card = { name: "Long", sound: { file: "long.wav", volume: 1 } };
  const saved = (await invoke("save_item", { item: card })).ok.saved;
  assert.deepEqual(await invoke("play_item", { id: saved.id }), { ok: "played" });
  // The sound goes to the stream device, not the pages.
  await until("the sound playing", async () => (await invoke("get_status", {})).ok.playing.length === 1);
  assert.deepEqual((await invoke("get_status", {})).ok.playing, [saved.id]);

  // A termination signal quits as the tray's Quit entry does, while statuses are on their way.
  const churn = churnPages(box.port);
  await until("pages coming and going", () => churn.done >= 20);
  const asked = Date.now();
  process.kill(pid, "SIGTERM");
  const exitFile = join(box.root, "app.exit");
  try {
    await until("the app to end", () => existsSync(exitFile), { ms: (clipSeconds * 1000) / 2 });
  } finally {
    churn.stop();
  }
  const [code, at] = readFileSync(exitFile, "utf8").trim().split(" ").map(Number);
  const out = readFileSync(join(box.root, "app.out"), "utf8");
  assert.equal(code, 0, out);
  t.diagnostic(`quitting took ${at - asked} ms`);
  assert.ok(at - asked < (clipSeconds * 1000) / 2, `quitting took ${at - asked} ms: it waited for the sound`);
  for (const text of [out, existsSync(box.log) ? readFileSync(box.log, "utf8") : ""]) {
    assert.doesNotMatch(text, /off the main thread/);
    // The streams quitting ends are the app's own doing, not the sound server's failures.
    assert.doesNotMatch(text, /stream failed|did not pause|PulseAudio: OK/);
  }
});

// A frozen sound server (stopped, as one that hangs) holds no wait of the app: quitting
// disconnects every layer from it first. The app waits up to an hour for an answer here
// (QUIBBET_SOUND_ANSWER_MS), so a quit that waited out any wait on the server would not end.
// SIGTERM goes while voice chat or the device watcher waits on the layer they share.
test("quitting while the sound server hangs, with voice chat on, ends every wait on it at once",
     { skip: skip || !have("pulseaudio") || !have("pactl") }, async (t) => {
  const desk = await desktop(t);
  const pulse = await desk.pulse();
  const relay = await soundRelay(dirname(pulse.socket), pulse.socket);
  t.after(() => relay.close());
  const box = await desk.sandbox({ settings: streamerDevices(pulse) });
  box.env.PULSE_SERVER = relay.address;
  box.env.QUIBBET_SOUND_ANSWER_MS = String(3600 * 1000);
  const { invoke } = await driveApp(desk, box, exitRecorder(box));
  const pid = Number(readFileSync(join(box.root, "app.pid"), "utf8"));
  await until("voice chat connected", async () => (await invoke("get_status", {})).ok?.voiceChat.state === "connected");
  await until("the stream and monitor opened ahead", () => pulse.pactl("list", "short", "sink-inputs").trim().split("\n").length >= 3);
  process.kill(pulse.pid, "SIGSTOP");
  try {
    await until("the sound server stopped", () => stopped(pulse.pid));
    // Voice chat looks at its devices and the watcher lists them every few seconds: both now
    // wait on the frozen server for good, the voice thread (which quitting joins) among them.
    await until("listings of voice chat and the watcher the frozen server does not answer", () => (({ recording, other }) => recording + other)(relay.waiting()) >= 2, { ms: 60_000 });
    t.diagnostic(`unanswered listings: ${JSON.stringify(relay.waiting())}`);
    const asked = Date.now();
    process.kill(pid, "SIGTERM");
    const exitFile = join(box.root, "app.exit");
    await until("the app to end", () => existsSync(exitFile));
    const [code, at] = readFileSync(exitFile, "utf8").trim().split(" ").map(Number);
    assert.equal(code, 0, readFileSync(join(box.root, "app.out"), "utf8"));
    t.diagnostic(`quitting took ${at - asked} ms`);
  } finally {
    process.kill(pulse.pid, "SIGCONT");
  }
});

// Quit, then start again at once, as a streamer who restarts the app does: each new start runs,
// also one that meets the old instance still quitting (it waits for it to go), and none is
// handed to a window that is going away or refused. QB_QUIT_ROUNDS rounds (3 in the suite).
test("quitting and starting again at once: every start runs", { skip }, async (t) => {
  const desk = await desktop(t);
  const box = await desk.sandbox();
  const starts = () => (existsSync(box.log) ? readFileSync(box.log, "utf8").match(/ started$/gm)?.length ?? 0 : 0);
  let running = desk.app([], box);
  await until("the first start", () => starts() === 1, { procs: [running] });
  const rounds = Number(process.env.QB_QUIT_ROUNDS || 3);
  for (let round = 1; round <= rounds; ++round) {
    const quitting = running;
    quitting.kill("SIGTERM");
    running = desk.app([], box);
    assert.equal(await quitting.exited, 0, quitting.output);
    await until(`start ${round + 1}`, () => starts() === round + 1, { procs: [running], ms: 60_000 });
    assert.ok(!exitedEarly(running), `round ${round}: the new start ended (${running.exitCode}): ${running.output}`);
  }
  t.diagnostic(`starts that met one quitting: ${readFileSync(box.log, "utf8").match(/a new start waits for this one to quit/g)?.length ?? 0}`);
  assert.equal(await stopGroup(running), 0);
});
