// The whole app as a streamer runs it, every feature on at once against the real peers: the
// stream and the monitor on devices of their own, voice chat from a microphone to a virtual
// cable, OBS, chat and the tip service (stand-ins), the phone remote and an overlay page in
// Chromium. Each start must come up whole, live its 10 s and play a card heard on every device
// it goes to; again with the sound server coming 5 s after the app, as at login.
// QB_TEST_SOUND_SERVER picks PulseAudio or PipeWire; QB_STREAMER_STARTS the starts of each form.
import { test } from "node:test";
import assert from "node:assert/strict";
import readline from "node:readline";
import { skip, until, desktop, driveApp } from "../shell/harness.mjs";
import { wav } from "../web/lib/fixtures.mjs";
import { fetchSignal, limit } from "../web/lib/time.mjs";
import { launch as launchBrowser } from "../web/lib/browser.mjs";
import { startFakeChat } from "../web/lib/fake-chat.mjs";
import { startFakeTips } from "../web/lib/fake-tips.mjs";

const peersExe = process.env.QUIBBET_STREAMER_PEERS;
const starts = Number(process.env.QB_STREAMER_STARTS || 2);
const lives = 10_000;  // how long each start must live, in ms

// The sound server and OBS (tests/streamer/peers.cpp), spoken to a line at a time.
async function startPeers(desk) {
  const p = desk.start("peers", peersExe, [], process.env, ["pipe", "pipe", "pipe"]);
  const lines = [];
  readline.createInterface({ input: p.stdout }).on("line", (l) => { try { lines.push(JSON.parse(l)); } catch { /* not ours */ } });
  let seen = 0;
  const next = async (what) => {
    const line = await until(what, () => lines[seen], { ms: 240_000, procs: [p] });
    seen++;
    if (line.error) throw new Error(`${what}: ${line.error}\n${p.output}`);
    return line;
  };
  const ask = (command, what) => { p.stdin.write(command + "\n"); return next(what); };
  return { ready: await next("the sound server and OBS"), ask };
}

function settingsFor(peers, chat) {
  return {
    shareUsageData: false, checkUpdates: false, onboarded: true, tipsEnabled: true,
    audio: { stream: "device", streamDevice: "Stream_Out", monitor: true, monitorDevice: "Monitor_Out" },
    voiceChat: { enabled: true, outputDevice: "Voice_Cable", micDevice: null, micVolume: 1, memeVolume: 1 },
    // Saved by this version of the app: a file without it reads as one from before the choice,
    // where an OBS without a password meant no OBS.
    streamApp: "obs",
    obs: { url: `ws://127.0.0.1:${peers.ready.obsPort}`, password: "" },
    twitch: { enabled: true, channel: chat.channel },
    remote: { enabled: true },
  };
}

async function runStarts(t, { late }) {
  const desk = await desktop(t);
  const chat = await startFakeChat();
  const tips = await startFakeTips();
  const browser = await launchBrowser();
  t.after(async () => { await browser.close(); await chat.stop(); await tips.stop(); });
  chat.channel = "streamer";
  const card = "Airhorn";
  let saved = false;
  let lived = 0;
  // One streamer's home, sound server and OBS, the app started in it again and again.
  const peers = await startPeers(desk);
  const box = await desk.sandbox({ settings: settingsFor(peers, chat), files: { "media/card.wav": wav(1.5, { rate: 48000, freq: 880 }) } });
  Object.assign(box.env, { PULSE_SERVER: peers.ready.pulse, QUIBBET_CHAT_URL: chat.url, QUIBBET_TIP_API_BASE: tips.base });
  for (let n = 1; n <= starts; n++) {
    if (late) await peers.ask("down", "the sound server stopped");
    const { invoke, close } = await driveApp(desk, box);
    const began = Date.now();
    const status = async () => {
      const s = await invoke("get_status", {});
      if (!s.ok) throw new Error(`start ${n}: the app stopped answering (${JSON.stringify(s)})`);
      return s.ok;
    };
    await until("the shared state", async () => (await invoke("get_status", {})).ok);
    if (late) {
      // The app has met no sound server and goes on without one; then it comes.
      await until("voice chat without a sound server", async () => (await status()).voiceChat.state === "error");
      await until("5 s since the start", async () => (await status()) && Date.now() - began >= 5000);
      await peers.ask("sound", "the sound server, late");
    }
    const page = await browser.context.newPage();
    await page.goto(`http://127.0.0.1:${box.port}/overlay`);
    let last;
    await until(`start ${n}: every feature up`, async () => {
      last = await status();
      return last.overlayClients >= 1 && last.voiceChat.state === "connected" && last.twitch.state === "connected" &&
        last.obs.state === "connected" && last.remoteUrl && last.audio.missing.length === 0;
    }, { ms: 120_000 }).catch((e) => { throw new Error(`${e.message}\n${JSON.stringify(last)}`); });
    // OBS as the streamer sees it in the app, with the version OBS gave.
    assert.match(last.obs.detail, /^OBS \d+\.\d+/, `start ${n}: the OBS status ${JSON.stringify(last.obs)}`);
    // And as OBS tells it: this start's connection let in.
    await until(`start ${n}: OBS connected`, async () => (await peers.ask("obs", "OBS's clients")).obsClients >= n, { ms: 120_000 });
    if (!saved) {
      const made = await invoke("save_item", { item: { name: card, sound: { file: "card.wav", volume: 1 } } });
      assert.ok(made.ok, JSON.stringify(made));
      saved = true;
    }
    const remote = await fetch(last.remoteUrl, { signal: fetchSignal(limit(30_000)) });
    assert.equal(remote.status, 200, "the phone remote's page");

    await peers.ask("listen", "recording the devices");
    const played = await fetch(`http://127.0.0.1:${box.port}/api/play/${card}`, { signal: fetchSignal(limit(30_000)) });
    assert.deepEqual(await played.json(), { outcome: "played" });
    await until("the card played out", async () => (await status()).playing.length === 0, { ms: 60_000 });
    const { heard } = await peers.ask("heard", "what the devices heard");
    t.diagnostic(`start ${n}: ${JSON.stringify(heard)}`);
    assert.ok(heard.stream > 0.05, `start ${n}: the stream device did not play the card ${JSON.stringify(heard)}`);
    assert.ok(heard.monitor > 0.05, `start ${n}: the monitor did not play the card ${JSON.stringify(heard)}`);
    assert.ok(heard.voice > 0.05, `start ${n}: voice chat did not hear the card ${JSON.stringify(heard)}`);
    assert.ok(heard.voiceMic > 0.05, `start ${n}: voice chat did not carry the microphone ${JSON.stringify(heard)}`);
    assert.equal(heard.decoy, 0, `start ${n}: something played on the default device`);

    await until(`start ${n} to live ${lives / 1000} s`, async () => (await status()) && Date.now() - began >= lives, { ms: 60_000 });
    lived++;
    await page.close();
    await close();
  }
  t.diagnostic(`${lived} of ${starts} starts lived`);
}

test("every feature on: each start lives and plays on every device", { skip: skip || !peersExe }, (t) => runStarts(t, { late: false }));
test("every feature on, the sound server 5 s after the app", { skip: skip || !peersExe }, (t) => runStarts(t, { late: true }));
