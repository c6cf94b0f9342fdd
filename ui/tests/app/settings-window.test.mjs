// The real application's settings: the sound routes list the devices of a private PulseAudio
// daemon, and a change saved in the settings window reaches the main window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, skipApp, until } from '../lib/app.mjs';

const havePulse = (() => {
  try {
    execFileSync('sh', ['-c', 'command -v pulseaudio && command -v pactl']);
    return true;
  } catch {
    return false;
  }
})();

// A private daemon in its own folders, reached only through its socket.
async function startPulse() {
  const root = mkdtempSync(join(tmpdir(), 'qb-pulse-'));
  const home = join(root, 'home');
  const run = join(root, 'run');
  mkdirSync(home, { recursive: true });
  mkdirSync(run, { recursive: true, mode: 0o700 });
  const socket = join(root, 'native');
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: run, XDG_CONFIG_HOME: join(home, '.config') };
  const proc = spawn(
    'pulseaudio',
    ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--use-pid-file=no', '--disable-shm=yes',
      `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`],
    { env, stdio: 'ignore' },
  );
  const exited = new Promise((r) => proc.on('exit', r));
  const address = `unix:${socket}`;
  const pactl = (...args) => execFileSync('pactl', [`--server=${address}`, ...args], { env }).toString();
  await until('the sound server', () => {
    if (!existsSync(socket)) return false;
    try {
      pactl('info');
      return true;
    } catch {
      return false;
    }
  });
  // The module reads a quoted value only when the quote opens it, hence the outer quotes.
  const nullSink = (name, description) =>
    pactl('load-module', 'module-null-sink', `sink_name=${name}`, `sink_properties="device.description='${description}'"`);
  return {
    address,
    nullSink,
    async stop() {
      proc.kill();
      await exited;
      rmSync(root, { recursive: true, force: true });
    },
  };
}

const streamOptions = (app) =>
  app.exec('return [...document.querySelectorAll("#set-stream-device option")].map((o) => o.textContent)');

test('the sound routes list the sound server\'s devices, mark the virtual one and an unplugged one once', { skip: skipApp || (!havePulse && 'pulseaudio missing') }, async (t) => {
  const pulse = await startPulse();
  t.after(() => pulse.stop());
  pulse.nullSink('stream_out', 'Stream_Out');
  pulse.nullSink('cable_input', 'CABLE Input');
  const app = await launchApp({
    settings: { audio: { stream: 'device', streamDevice: 'Old Mixer', monitor: false } },
    env: { PULSE_SERVER: pulse.address },
  });
  t.after(() => app.close());
  await until('the shell', () => app.exec('return !!document.querySelector(".shell")'));
  await app.exec('window.location.search = "?window=settings&tab=sound"');
  const options = await until('both devices', async () => {
    const list = await streamOptions(app);
    // While the page reloads the driver answers with an error record instead of a list.
    return Array.isArray(list) && list.includes('Stream_Out') && list.some((o) => o.startsWith('CABLE Input')) && list;
  });
  assert.deepEqual(options.slice(0, 3), ['Choose a device', 'Old Mixer', 'CABLE Input · virtual']);
  assert.equal(options.filter((o) => o === 'Old Mixer').length, 1);
  await until('the missing mark', () => app.exec('return document.querySelector(".set-route .chip--bad")?.textContent === "Not connected"'));
});

test('a change saved in the settings window reaches the main window through the settings event', { skip: skipApp }, async (t) => {
  const app = await launchApp({ settings: { safeMode: false } });
  t.after(() => app.close());
  await until('the shell', () => app.exec('return !!document.querySelector(".shell .nav-btn")'));
  const [main] = await app.windows();
  await app.invoke('open_settings', { tab: 'playback' });
  const settingsWin = await until('the settings window', async () => (await app.windows()).find((h) => h !== main));
  await app.switchTo(settingsWin);
  await until('the Playback tab', () => app.exec('return document.querySelector(".setwin-tab.is-on")?.textContent === "Playback & Safety"'));
  await app.exec(
    'const row = [...document.querySelectorAll(".set-row")].find((r) => r.textContent.includes("VOD-safe mode")); row.querySelector(".toggle input").click();',
  );
  await until('the save', async () => (await app.invoke('get_settings')).safeMode === true);
  await app.switchTo(main);
  await until('the main window\'s mark', () => app.exec('return !!document.querySelector(".topbar .chip--ok")'));
});
