// A private PulseAudio daemon in its own folders, reached only through its socket, with null
// sinks as devices and recording back through a sink's monitor.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { until } from './app.mjs';

export const havePulse = (() => {
  try {
    execFileSync('sh', ['-c', 'command -v pulseaudio && command -v pactl && command -v parec']);
    return true;
  } catch {
    return false;
  }
})();

export const RATE = 48000;

export async function startPulse() {
  const root = mkdtempSync(join(tmpdir(), 'qb-pulse-'));
  const home = join(root, 'home');
  const run = join(root, 'run');
  mkdirSync(home, { recursive: true });
  mkdirSync(run, { recursive: true, mode: 0o700 });
  const socket = join(root, 'native');
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: run, XDG_CONFIG_HOME: join(home, '.config') };
  const proc = spawn(
    'pulseaudio',
    [
      '-n',
      '--daemonize=no',
      '--exit-idle-time=-1',
      '--disallow-exit',
      '--use-pid-file=no',
      '--disable-shm=yes',
      `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    ],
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
  const recordings = new Set();
  return {
    address,
    // The daemon's process, for a test that stops it for a while (SIGSTOP) as a sound server that hangs.
    pid: proc.pid,
    pactl,
    // The module reads a quoted value only when the quote opens it, hence the outer quotes.
    nullSink: (name, description) =>
      pactl(
        'load-module',
        'module-null-sink',
        `sink_name=${name}`,
        `sink_properties="device.description='${description}'"`,
      ),
    // Records the sink's monitor as mono float samples; `samples()` is everything so far.
    record(sink) {
      const parec = spawn(
        'parec',
        [
          `--server=${address}`,
          '-d',
          `${sink}.monitor`,
          '--format=float32le',
          `--rate=${RATE}`,
          '--channels=1',
          '--raw',
          '--latency-msec=10',
        ],
        { env, stdio: ['ignore', 'pipe', 'ignore'] },
      );
      const done = new Promise((r) => parec.on('exit', r));
      const chunks = [];
      let bytes = 0;
      parec.stdout.on('data', (d) => {
        chunks.push(d);
        bytes += d.length;
      });
      const rec = {
        samples() {
          const all = Buffer.concat(chunks, bytes);
          return new Float32Array(all.buffer, all.byteOffset, Math.floor(all.length / 4));
        },
        async stop() {
          recordings.delete(rec);
          parec.kill();
          await done;
        },
      };
      recordings.add(rec);
      return rec;
    },
    async stop() {
      for (const r of [...recordings]) await r.stop();
      proc.kill();
      await exited;
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// Level of one frequency in a stretch of samples (Goertzel), as a sine amplitude.
function toneAmplitude(x, freq) {
  const w = (2 * Math.PI * freq) / RATE;
  const c = 2 * Math.cos(w);
  let s1 = 0;
  let s2 = 0;
  for (const v of x) {
    const s = v + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return x.length ? (2 * Math.sqrt(Math.max(s1 * s1 + s2 * s2 - c * s1 * s2, 0))) / x.length : 0;
}

const rms = (x) => Math.sqrt(x.reduce((a, v) => a + v * v, 0) / Math.max(x.length, 1));

// How long the tone `freq` sounds in `samples` after `from`, in 20 ms windows, against the noise
// floor of `samples` before `from`: a window counts when it is louder than four times the floor
// and most of its energy is the tone.
export function toneMs(samples, from, freq) {
  const w = RATE / 50;
  const floor = rms(samples.subarray(0, from));
  let ms = 0;
  for (let at = from; at + w <= samples.length; at += w) {
    const win = samples.subarray(at, at + w);
    const level = rms(win);
    if (level > 4 * floor && level > 0 && toneAmplitude(win, freq) / (Math.SQRT2 * level) > 0.7) ms += 20;
  }
  return ms;
}
