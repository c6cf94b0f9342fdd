// The test runner's own backstop, loaded into every node test entry's runner
// (`node --require ./backstop.cjs --test`, cmake/test_needs.cmake). A file's own watchdog (./watchdog.mjs)
// fails a stuck case by name, but it runs in the file's process: one whose event loop is held (a
// synchronous call that never returns, a report that itself stalls) never gets to. So the runner,
// which only waits on its files, ends at BACKSTOP_AT (./time.mjs, at least 20 s before ctest's
// kill) every file still running: it says which cases they were on, ends every process below it,
// each whole process group the harnesses started included, keeps the folders of their open runs
// under the build's artefacts/, and fails the entry.
import { readFileSync, readdirSync, rmSync, writeSync } from 'node:fs';
import { join } from 'node:path';

import { copyTree, descendants, group, sweepX, xSockets } from './procs.mjs';
import { BACKSTOP_AT, ENTRY_SECONDS } from './time.mjs';

const say = (text) => {
  try {
    writeSync(2, `${text}\n`);
  } catch {
    // no stderr: the exit status still fails the entry
  }
};

// What each file's watchdog last told: its cases running and the folders of its open runs.
function told(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    try {
      out.push({ pid: Number(name.replace(/\.json$/, '')), ...JSON.parse(readFileSync(join(dir, name), 'utf8')) });
    } catch {
      // half written as the file ended: nothing to keep
    }
  }
  return out;
}

// Ends every process below this one: each in a group of its own (a harness's detached program
// and what it started) as the whole group, then each by itself; this runner's group is its own.
export function endBelow(pid = process.pid) {
  const own = group(pid);
  const below = descendants(pid);
  for (const g of new Set(below.map((p) => p.group).filter((g) => g && g !== own))) {
    try {
      process.kill(-g, 'SIGKILL');
    } catch {
      // gone meanwhile
    }
  }
  for (const p of below) {
    try {
      process.kill(p.pid, 'SIGKILL');
    } catch {
      // gone meanwhile
    }
  }
  return below;
}

function fire(dir) {
  const files = told(dir).filter((f) => descendants(process.pid).some((p) => p.pid === f.pid));
  const what = files.length
    ? files.map((f) => `${f.file}: ${f.cases.map((c) => `"${c}"`).join(', ') || 'no case (after its cases)'}`).join('; ')
    : 'no file told its cases';
  // The X servers' display sockets, read while they still run: killed, they leave them behind.
  const xs = descendants(process.pid)
    .filter((p) => p.name === 'Xvfb')
    .map((p) => ({ pid: p.pid, sockets: xSockets(p.pid) }));
  const below = endBelow();
  say(
    `\nbackstop: the entry's time (${ENTRY_SECONDS} s) is all but out and its files have not ended (${what}); ` +
      `the test runner ended ${below.length} processes below it, their process groups whole`,
  );
  for (const f of files) {
    for (const run of f.runs ?? []) {
      try {
        copyTree(run.folder, run.to);
        rmSync(run.folder, { recursive: true, force: true });
        say(`backstop: the stalled case's run is kept in ${run.to}`);
      } catch (e) {
        say(`backstop: could not keep ${run.folder}: ${e.message}`);
      }
    }
  }
  rmSync(dir, { recursive: true, force: true });
  process.exitCode = 1;
  // The X servers ended so leave their display's socket and lock: swept before the end.
  Promise.all(xs.map((x) => sweepX(x.pid, x.sockets))).finally(() => process.exit(1));
  setTimeout(() => process.exit(1), 2000).unref();
}

// Only the runner loads this (./backstop.cjs), having made the folder its files tell.
const dir = process.env.QUIBBET_BACKSTOP_DIR;
if (dir && Number.isFinite(BACKSTOP_AT)) {
  setTimeout(() => fire(dir), Math.max(0, BACKSTOP_AT - Date.now())).unref();
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
}
