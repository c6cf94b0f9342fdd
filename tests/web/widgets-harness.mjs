// Runs the widgets harness binary (real server, engine and store, a widget feed fed from its
// standard input) and follows the events it prints.
import fs from 'node:fs';
import { wav, svgImage } from './lib/fixtures.mjs';
import { LineHarness } from './lib/harness.mjs';

export const HARNESS = process.env.QUIBBET_WIDGETS_HARNESS;
export const missing = !(HARNESS && fs.existsSync(HARNESS)) && 'the widgets harness is not built';

export class WidgetsHarness extends LineHarness {
  // `wrap` runs the binary through another command (a network namespace); `remote` turns the
  // phone remote on.
  constructor({ wrap = [], remote = false } = {}) {
    super();
    this.wrap = wrap;
    this.remote = remote;
  }

  async start() {
    const media = { 'beep.wav': wav(0.3), 'pic.svg': svgImage() };
    const ready = await this.launch('quibbet-widgets-', media, (dir, port) => [
      ...this.wrap,
      HARNESS,
      dir,
      port,
      ...(this.remote ? ['remote'] : []),
    ]);
    this.origin = `http://127.0.0.1:${this.port}`;
    this.token = ready.token;
    this.items = ready.items;
    return this;
  }

  // Publishes one widget data object (one line on the harness's input).
  publish(data) {
    this.proc.stdin.write(JSON.stringify(data) + '\n');
  }
}
