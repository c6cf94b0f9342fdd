// A long stream compressed into minutes: thousands of sound+picture plays against the running
// application (its own X server, session bus and home, started hidden as at a login start), on
// a private PulseAudio with the streamer's devices (a stream cable, headphones, a voice-chat
// cable and a microphone, voice chat on), shown by the real overlay page in headless Chromium.
// Every STRETCH plays it reads the page's renderer memory (the renderer processes' RSS and the
// page's JS heap over the DevTools protocol) and the application's CPU time, in all and for each
// of its threads (/proc/<pid>/task/*/stat, threads of one name summed); before the first play
// and after the last it also reads the application's CPU over a quiet spell, when only voice
// chat runs. It prints each stretch, then the first few stretches against the last few as
// ratios, so a growth over the run shows as a ratio above 1.
//
// The play pattern keeps what a stream does to the sound server's connection: plays in bursts,
// a rest now and then long enough for the output streams to pause (so the next play resumes
// them), and a device that comes and goes every stretch (the watcher and voice chat list again).
//
// Each stretch the sound server also freezes (SIGSTOP) a few times at random moments, a little
// longer than the application is told to wait for its answers (QUIBBET_SOUND_ANSWER_MS), as a
// swapping or overloaded server does, and for twice that just as the first play after a rest
// resumes the paused streams; the streams the server holds for the application are
// counted at each stretch, so one left behind by a wait given up shows as a growing count.
//
// Not a test: run by hand on a quiet machine (needs Xvfb, dbus-daemon, pulseaudio, pactl and
// chromium on PATH, and scripts/setup's tests/web/node_modules):
//   scripts/build --target quibbet && node bench/longrun/long_run.mjs [build/main]
//
// PLAYS (default 3000), STRETCH plays a stretch (250), GAP ms between plays (60), REST_EVERY
// plays between rests (one a stretch; 0 none), REST_MS (6500), QUIET_SECS (15), FREEZES a
// stretch (3), FREEZE_MS (600), ANSWER_MS the application's wait (400) and RESTART_EVERY
// stretches between sound-server restarts (0: none, so a creep is not reset) change the run.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync, existsSync, rmSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const env = (name, fallback) => Number(process.env[name] ?? fallback);
const plays = env('PLAYS', 3000);
const stretch = env('STRETCH', 250);
const gap = env('GAP', 60);
const restEvery = env('REST_EVERY', stretch);
const restMs = env('REST_MS', 6500);
const quietSecs = env('QUIET_SECS', 15);
const restartEvery = env('RESTART_EVERY', 0);
const freezes = env('FREEZES', 3);
const answerMs = env('ANSWER_MS', 400);
const freezeMs = env('FREEZE_MS', 600);
const exe = resolve(process.argv[2] ?? 'build/main', 'quibbet');

const which = (cmd) => execFileSync('sh', ['-c', `command -v ${cmd}`]).toString().trim();
process.env.QUIBBET_CHROMIUM ??= which('chromium');
process.env.QUIBBET_EXE = exe;
// The harness reads these at import.
const { startXvfb, startBus, launch, stopGroup, until, freePort, sleep } = await import('../../tests/shell/harness.mjs');
const { launch: launchBrowser } = await import('../../tests/web/lib/browser.mjs');
const { wav, svgImage } = await import('../../tests/web/lib/fixtures.mjs');

const TICK = Number(execFileSync('getconf', ['CLK_TCK']).toString()) || 100;
const card = 'Long run';

// A process's threads: name -> CPU ticks (user + system), threads of one name summed.
function threadTicks(pid) {
  const out = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    let stat;
    try { stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8'); } catch { continue; }  // ended meanwhile
    const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    out.set(name, (out.get(name) ?? 0) + Number(f[11]) + Number(f[12]));
  }
  return out;
}
// The whole process, ended threads included.
function processTicks(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(f[11]) + Number(f[12]);
}
const statusKiB = (pid, key) => {
  try {
    const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(key + ':'));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch { return 0; }
};
const descriptors = (pid) => readdirSync(`/proc/${pid}/fd`).length;

// A private PulseAudio that can be restarted: fresh each time, with the streamer's devices.
function soundServer(root) {
  const dir = join(root, 'pulse');
  mkdirSync(join(dir, 'run'), { recursive: true, mode: 0o700 });
  const socket = join(dir, 'native');
  const address = `unix:${socket}`;
  const e = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: join(dir, 'run'), XDG_CONFIG_HOME: join(dir, 'config') };
  const pactl = (...args) => execFileSync('pactl', [`--server=${address}`, ...args], { env: e }).toString().trim();
  let daemon = null;
  return {
    address,
    pactl,
    // Freezes the server for `ms`, as a swapping or overloaded machine does.
    freeze(ms) {
      if (!daemon) return;
      const pid = daemon.pid;
      process.kill(pid, 'SIGSTOP');
      setTimeout(() => { try { process.kill(pid, 'SIGCONT'); } catch { /* restarted meanwhile */ } }, ms);
    },
    // The streams the server holds for the application.
    streams() {
      const count = (what) => pactl('list', what).split('\n').filter((l) => /media\.name = "Quibbet /.test(l)).length;
      return count('sink-inputs') + count('source-outputs');
    },
    async start() {
      daemon = launch('pulseaudio', 'pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit',
        '--use-pid-file=no', '--disable-shm=yes', `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`], e);
      await until('the sound server', () => { try { return existsSync(socket) && pactl('info'); } catch { return false; } },
                  { procs: [daemon] });
      const sink = (name, description) =>
        pactl('load-module', 'module-null-sink', `sink_name=${name}`, `sink_properties=device.description=${description}`);
      sink('decoy', 'Decoy_Speakers');
      sink('stream_out', 'Stream_Out');
      sink('monitor_out', 'Monitor_Out');
      sink('voice_cable', 'Voice_Cable');
      pactl('load-module', 'module-sine-source', 'source_name=mic', 'frequency=440');
      pactl('set-default-sink', 'decoy');
      pactl('set-default-source', 'mic');
    },
    async stop() { if (daemon) await stopGroup(daemon).catch(() => {}); daemon = null; },
    // A device plugged in and pulled out again.
    flap(n) {
      const module = pactl('load-module', 'module-null-sink', `sink_name=flap${n}`);
      pactl('unload-module', module);
    },
  };
}

function writeHome(root, port) {
  const home = join(root, 'home');
  const data = join(home, 'data', 'app.quibbet.desktop');
  mkdirSync(join(data, 'media'), { recursive: true });
  mkdirSync(join(home, 'run'), { recursive: true, mode: 0o700 });
  writeFileSync(join(data, 'settings.json'), JSON.stringify({
    overlayPort: port, shareUsageData: false, checkUpdates: false, onboarded: true, playMode: 'overlap', streamApp: 'obs',
    audio: { stream: 'device', streamDevice: 'Stream_Out', monitor: true, monitorDevice: 'Monitor_Out' },
    voiceChat: { enabled: true, outputDevice: 'Voice_Cable', micDevice: null, micVolume: 1, memeVolume: 1 },
  }));
  writeFileSync(join(data, 'library.json'), JSON.stringify([{
    id: 'long-run', name: card, tags: [], favorite: false,
    sound: { file: 'card.wav', volume: 1, gainDb: 0, startMs: 0, endMs: null, durationMs: 250 },
    visual: { source: { type: 'file', file: 'card.svg', kind: 'image' }, animation: 'pop', position: 'random', scale: 0.4,
              durationMs: 400, chromaKey: null },
    text: null, hotkey: null, triggers: [], cooldownSecs: 0, userCooldownSecs: 0, license: null, tts: null, obsActions: [],
    createdAt: 1_700_000_000_000,
  }]));
  writeFileSync(join(data, 'media', 'card.wav'), wav(0.25, { rate: 48000, freq: 880 }));
  // A meme picture's size (tens of KiB), so what the page keeps of each one shows.
  const svg = svgImage({ w: 640, h: 360 }).toString().replace('</svg>', `<!--${'x'.repeat(64 * 1024)}--></svg>`);
  writeFileSync(join(data, 'media', 'card.svg'), svg);
  return {
    ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_STATE_HOME: join(home, 'state'),
    XDG_CONFIG_HOME: join(home, 'config'), XDG_RUNTIME_DIR: join(home, 'run'),
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1', GDK_BACKEND: 'x11',
  };
}

const root = mkdtempSync(join(tmpdir(), 'qb-long-run-'));
const owned = [];
let browser = null;
let sound = null;
async function cleanup() {
  if (browser) await browser.close().catch(() => {});
  for (const p of owned.reverse()) await stopGroup(p).catch(() => {});
  if (sound) await sound.stop();
  rmSync(root, { recursive: true, force: true });
}
process.on('SIGINT', () => cleanup().then(() => process.exit(130)));

try {
  const xvfb = await startXvfb();
  owned.push(xvfb);
  const bus = await startBus(root);
  owned.push(bus);
  sound = soundServer(root);
  await sound.start();
  const port = await freePort();
  const appEnv = { ...writeHome(root, port), DISPLAY: xvfb.display, DBUS_SESSION_BUS_ADDRESS: bus.address,
                   PULSE_SERVER: sound.address, QUIBBET_SOUND_ANSWER_MS: String(answerMs) };
  const app = launch('quibbet', exe, ['--autostart'], appEnv);
  owned.push(app);
  const base = `http://127.0.0.1:${port}`;
  await until('the application', async () => { try { return (await fetch(`${base}/api/status`)).ok; } catch { return false; } },
              { ms: 60_000, procs: [app] });
  // Voice chat is up once its microphone stream is there.
  const voiceUp = () => sound.pactl('list', 'short', 'source-outputs').length > 0;

  browser = await launchBrowser();
  const page = await browser.context.newPage();
  let mediaRequests = 0, sockets = 0;
  page.on('websocket', () => sockets++);
  page.on('request', (r) => { if (new URL(r.url()).pathname.startsWith('/media/')) mediaRequests++; });
  await page.goto(`${base}/overlay`);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const browserCdp = await browser.browser.newBrowserCDPSession();
  const renderers = async () =>
    (await browserCdp.send('SystemInfo.getProcessInfo')).processInfo.filter((p) => p.type === 'renderer').map((p) => p.id);
  await until('the page and voice chat up', () => sockets > 0 && voiceUp(), { ms: 60_000, procs: [app] });

  const page_memory = async () => {
    const ids = await renderers();
    const rss = ids.reduce((sum, id) => sum + statusKiB(id, 'VmRSS'), 0);
    const { metrics } = await cdp.send('Performance.getMetrics');
    const heap = metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? 0;
    return { rssMiB: rss / 1024, heapMiB: heap / 1048576 };
  };
  const snapshot = () => ({ at: performance.now(), ticks: processTicks(app.pid), threads: threadTicks(app.pid) });
  // Per-thread CPU between two snapshots, in % of a core.
  const threadShare = (a, b) => {
    const secs = (b.at - a.at) / 1000;
    const out = new Map();
    for (const [name, t] of b.threads) out.set(name, ((t - (a.threads.get(name) ?? 0)) / TICK / secs) * 100);
    return out;
  };
  const quiet = async () => {
    await sleep(restMs);  // the last plays end and the output streams pause
    const a = snapshot();
    await sleep(quietSecs * 1000);
    const b = snapshot();
    return { core: ((b.ticks - a.ticks) / TICK / ((b.at - a.at) / 1000)) * 100, threads: threadShare(a, b) };
  };

  const loadBefore = readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
  const quietFirst = await quiet();
  const stretches = [];
  let played = 0, failed = 0, restarts = 0;
  const failures = new Set();  // the first few answers other than played
  let mark = snapshot();
  const began = performance.now();
  let freezeAt = new Set();
  const planFreezes = (from) => {
    freezeAt = new Set(Array.from({ length: freezes }, () => from + 1 + Math.floor(Math.random() * stretch)));
  };
  planFreezes(0);
  let rested = false;
  for (let n = 1; n <= plays; n++) {
    if (freezeAt.has(n)) sound.freeze(freezeMs);
    const asked = fetch(`${base}/api/play/${encodeURIComponent(card)}`).then((x) => x.json()).catch((e) => ({ error: String(e) }));
    // The first play after a rest resumes the paused streams: the server freezing just then
    // leaves the resume, and the opening that follows it, unanswered.
    if (rested && freezes) setTimeout(() => sound.freeze(2 * freezeMs), 2);
    const r = await asked;
    if (r.outcome === 'played') played++;
    else if (++failed && failures.size < 5) failures.add(JSON.stringify(r));
    rested = restEvery && n % restEvery === Math.floor(restEvery / 2);
    await sleep(rested ? restMs : gap);
    if (n % stretch !== 0) continue;
    await sleep(freezeMs);  // a freeze under way has ended
    planFreezes(n);
    const now = snapshot();
    const mem = await page_memory();
    const s = {
      plays: n, secs: (now.at - mark.at) / 1000, cpuMsPerPlay: ((now.ticks - mark.ticks) / TICK / stretch) * 1000,
      core: ((now.ticks - mark.ticks) / TICK / ((now.at - mark.at) / 1000)) * 100, threads: threadShare(mark, now),
      ...mem, appRssMiB: statusKiB(app.pid, 'VmRSS') / 1024, appThreads: statusKiB(app.pid, 'Threads'), fds: descriptors(app.pid),
      serverStreams: sound.streams(),
    };
    stretches.push(s);
    console.log(`plays ${String(n).padStart(5)} (${s.secs.toFixed(0)} s): app ${s.cpuMsPerPlay.toFixed(2)} ms CPU a play, ` +
      `${s.core.toFixed(1)} % of a core, RSS ${s.appRssMiB.toFixed(1)} MiB, ${s.appThreads} threads, ${s.fds} fds, ${s.serverStreams} streams on the server; ` +
      `page renderer RSS ${s.rssMiB.toFixed(1)} MiB, JS heap ${s.heapMiB.toFixed(1)} MiB; ${failed} failed`);
    sound.flap(n);
    if (restartEvery && (n / stretch) % restartEvery === 0) {
      await sound.stop();
      await sound.start();
      restarts++;
      await until('voice chat back', voiceUp, { ms: 60_000, procs: [app] });
    }
    mark = snapshot();
  }
  const minutes = (performance.now() - began) / 60000;
  const quietLast = await quiet();

  // The first and the last few stretches, each averaged: one stretch alone swings with the
  // machine's other load.
  const k = Math.max(1, Math.min(3, Math.floor(stretches.length / 2)));
  const mean = (list) => {
    const out = { threads: new Map() };
    for (const key of ['rssMiB', 'heapMiB', 'cpuMsPerPlay', 'core', 'appRssMiB', 'appThreads', 'fds', 'serverStreams'])
      out[key] = list.reduce((sum, x) => sum + x[key], 0) / list.length;
    for (const x of list) for (const [name, v] of x.threads) out.threads.set(name, (out.threads.get(name) ?? 0) + v / list.length);
    return out;
  };
  const first = mean(stretches.slice(0, k)), last = mean(stretches.slice(-k));
  const ratio = (a, b) => (a > 0 ? (b / a).toFixed(2) + 'x' : 'n/a');
  const row = (label, a, b, unit, digits = 2) =>
    console.log(`  ${label.padEnd(34)} ${a.toFixed(digits).padStart(9)} -> ${b.toFixed(digits).padStart(9)} ${unit.padEnd(10)} ${ratio(a, b)}`);
  console.log(`\n${played} of ${plays} plays played over ${minutes.toFixed(1)} min (${restarts} sound-server restarts), ` +
    `${mediaRequests} media requests from the page, load ${loadBefore} -> ${readFileSync('/proc/loadavg', 'utf8').split(' ')[0]}; ` +
    `the first ${k} stretches -> the last ${k}:`);
  for (const f of failures) console.log(`  a failed play answered ${f}`);
  if (failed) {
    // What the application logged of its sound meanwhile, each line once.
    const log = join(root, 'home', 'state', 'app.quibbet.desktop', 'logs', 'quibbet.log');
    const lines = existsSync(log) ? readFileSync(log, 'utf8').split('\n') : [];
    const told = new Set(lines.filter((l) => /\[(warn|warning|error)\]/.test(l)).map((l) => l.replace(/^\S+ \S+ /, '')));
    for (const l of [...told].slice(0, 12)) console.log(`  logged: ${l}`);
  }
  row('page renderer RSS', first.rssMiB, last.rssMiB, 'MiB', 1);
  row('page JS heap', first.heapMiB, last.heapMiB, 'MiB', 1);
  row('app CPU a play', first.cpuMsPerPlay, last.cpuMsPerPlay, 'ms');
  row('app CPU while playing', first.core, last.core, '% core');
  row('app RSS', first.appRssMiB, last.appRssMiB, 'MiB', 1);
  row('app threads', first.appThreads, last.appThreads, '', 0);
  row('app descriptors', first.fds, last.fds, '', 0);
  row("app's streams on the server", first.serverStreams, last.serverStreams, '', 0);
  row('app CPU quiet (voice chat only)', quietFirst.core, quietLast.core, '% core');
  console.log('  per thread, % of a core (quiet before -> quiet after; first stretches -> last):');
  const names = new Set([...quietFirst.threads.keys(), ...quietLast.threads.keys(), ...first.threads.keys(), ...last.threads.keys()]);
  const pct = (m, k) => m.get(k) ?? 0;
  for (const name of [...names].sort((a, b) => pct(last.threads, b) - pct(last.threads, a))) {
    const q0 = pct(quietFirst.threads, name), q1 = pct(quietLast.threads, name);
    const p0 = pct(first.threads, name), p1 = pct(last.threads, name);
    if (Math.max(q0, q1, p0, p1) < 0.05) continue;
    console.log(`    ${name.padEnd(18)} quiet ${q0.toFixed(2).padStart(6)} -> ${q1.toFixed(2).padStart(6)} (${ratio(q0, q1).padStart(6)}); ` +
      `playing ${p0.toFixed(2).padStart(6)} -> ${p1.toFixed(2).padStart(6)} (${ratio(p0, p1)})`);
  }
} finally {
  await cleanup();
}
