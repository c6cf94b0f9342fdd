// The real server and engine (the harness binary) over a data folder of the test's own, with
// one card (Airhorn: beep.wav, pic.svg and a caption); the test writes the media first.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { spawn } from 'node:child_process';
import { recordServer } from './failure.mjs';
import { freePort } from './ports.mjs';
import { limit } from './time.mjs';

// CTest names the harness whenever the build has it; by hand, set QUIBBET_OVERLAY_HARNESS.
export const HARNESS = process.env.QUIBBET_OVERLAY_HARNESS;

export { freePort };

// A harness binary over a data folder of the test's own, whose events arrive as JSON lines on
// its standard output; `launch` starts it and waits for its ready line and its server.
export class LineHarness {
  constructor() {
    this.lines = [];
    this.waiters = [];
  }

  // `media` maps file names to their bytes; `argv` is the command line after the folder and port.
  async launch(prefix, media, argv) {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    fs.mkdirSync(path.join(this.dir, 'media'));
    for (const [name, bytes] of Object.entries(media)) fs.writeFileSync(path.join(this.dir, 'media', name), bytes);
    this.port = await freePort();
    const [cmd, ...rest] = argv(this.dir, String(this.port));
    this.proc = spawn(cmd, rest, { stdio: ['pipe', 'pipe', 'pipe'] });
    this.exited = new Promise((r) => this.proc.on('exit', r));
    // What it prints is passed on as before, and its last lines and events kept for a failed
    // case's report (./failure.mjs).
    const printed = [];
    this.proc.stderr.on('data', (d) => process.stderr.write(d));
    readline.createInterface({ input: this.proc.stderr }).on('line', (line) => {
      printed.push(line);
      if (printed.length > 200) printed.shift();
    });
    this.forget = recordServer({
      name: `${path.basename(cmd)} (${this.proc.pid})`,
      output: () => printed,
      events: () => this.lines.slice(-40).map((l) => JSON.stringify(l).slice(0, 400)),
    });
    this.exited.then(() => this.forget());
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      try {
        this.lines.push(JSON.parse(line));
      } catch {
        return;
      }
      this.waiters = this.waiters.filter((w) => !w());
    });
    const ready = await this.waitFor((l) => l.ready, 'ready');
    await this.waitFor((l) => l.event === 'status' && l.payload.serverBase, 'the server listening');
    return ready;
  }

  waitFor(pred, what, ms = 15000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const hit = this.lines.find(pred);
        if (hit) {
          clearTimeout(timer);
          resolve(hit);
          return true;
        }
        return false;
      };
      const timer = setTimeout(() => reject(new Error('timed out waiting for ' + what)), limit(ms));
      if (!check()) this.waiters.push(check);
    });
  }

  events(name) {
    return this.lines.filter((l) => l.event === name).map((l) => l.payload);
  }

  async stop() {
    this.proc.stdin.end();
    await this.exited;
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

export class Harness extends LineHarness {
  // `media` maps file names to their bytes.
  async start(media) {
    const ready = await this.launch('quibbet-e2e-', media, (dir, port) => [HARNESS, dir, port]);
    this.item = ready.item;
    return this;
  }
}
