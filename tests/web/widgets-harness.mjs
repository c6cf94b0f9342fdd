// Runs the widgets harness binary (real server, engine and store, a widget feed fed from its
// standard input) and follows the events it prints.
import fs from 'node:fs';
import os from 'node:os';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';
import { spawn } from 'node:child_process';
import { wav, svgImage } from './lib/fixtures.mjs';
import { limit } from './lib/time.mjs';

export const HARNESS = process.env.QUIBBET_WIDGETS_HARNESS;
export const missing = !(HARNESS && fs.existsSync(HARNESS)) && 'the widgets harness is not built';

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export class WidgetsHarness {
  // `wrap` runs the binary through another command (a network namespace); `remote` turns the
  // phone remote on.
  constructor({ wrap = [], remote = false } = {}) {
    this.wrap = wrap;
    this.remote = remote;
    this.lines = [];
    this.waiters = [];
  }

  async start() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quibbet-widgets-'));
    fs.mkdirSync(path.join(this.dir, 'media'));
    fs.writeFileSync(path.join(this.dir, 'media', 'beep.wav'), wav(0.3));
    fs.writeFileSync(path.join(this.dir, 'media', 'pic.svg'), svgImage());
    this.port = await freePort();
    this.origin = `http://127.0.0.1:${this.port}`;
    const args = [HARNESS, this.dir, String(this.port), ...(this.remote ? ['remote'] : [])];
    const [cmd, ...rest] = [...this.wrap, ...args];
    this.proc = spawn(cmd, rest, { stdio: ['pipe', 'pipe', 'inherit'] });
    this.exited = new Promise((r) => this.proc.on('exit', r));
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      try {
        this.lines.push(JSON.parse(line));
      } catch {
        return;
      }
      this.waiters = this.waiters.filter((w) => !w());
    });
    const ready = await this.waitFor((l) => l.ready, 'ready');
    this.token = ready.token;
    this.items = ready.items;
    await this.waitFor((l) => l.event === 'status' && l.payload.serverBase, 'the server listening');
    return this;
  }

  // Publishes one widget data object (one line on the harness's input).
  publish(data) {
    this.proc.stdin.write(JSON.stringify(data) + '\n');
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
