// A case that stalls, as a window suite's would: its run watched, with a log and an app process
// (a sleeping program), waiting on a step that never comes; or, with STALL=unbounded, on a
// promise no limit bounds; or, with STALL=held, in a call that holds the whole process, where
// only the test runner's backstop reaches; or, with STALL=lingers, not at all: it passes and
// leaves its run open, its program running. Run by ../watchdog.test.mjs under an entry time of its
// choosing.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { pollUntil } from '../lib/time.mjs';
import { watch } from '../lib/watchdog.mjs';

test('a case that stalls', async (t) => {
  const folder = mkdtempSync(join(tmpdir(), 'qb-stall-'));
  const log = join(folder, 'app.log');
  writeFileSync(log, 'the app started\nthe app stopped answering\n');
  // A group of its own, as the harnesses start their programs.
  const app = spawn('sleep', ['600'], { stdio: 'ignore', detached: true });
  console.log(`the stalled app is ${app.pid}`);
  app.name = 'the stalled app';
  app.output = 'what the app printed';
  const run = watch({
    folder,
    logs: () => [log],
    programs: () => [app],
    apps: () => [{ pid: app.pid, name: 'the stalled app' }],
    stop: () => app.kill('SIGKILL'),
  });
  if (process.env.STALL === 'lingers') return;
  t.after(() => {
    app.kill('SIGKILL');
    run.finish();
  });
  if (process.env.STALL === 'held') execFileSync('sleep', ['600']);
  else if (process.env.STALL === 'unbounded') await new Promise((resolve) => app.on('exit', () => setTimeout(resolve, 60_000)));
  else await pollUntil('the answer that never comes', () => false, { ms: 1e9 });
});
