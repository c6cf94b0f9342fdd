// The window and app harnesses' watchdog. A harness watches each run it starts (its folder, its
// logs, the programs it started, the app's own processes); shortly before the entry's time runs
// out (WATCH_AT, ./time.mjs) the watchdog reports what the tests are still waiting on, the tail
// of each log and program's output and a backtrace of every thread of each app process, keeps
// the run's folder under the build's artefacts/, and ends the waits, so that the stuck case fails
// naming its step. Should a case still not end, it stops every watched program and fails the
// file itself before ctest's kill. A run whose case failed for any reason keeps its folder too.
import { spawn } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { after, afterEach, beforeEach } from 'node:test';

import { copyTree, descendants, read } from './procs.mjs';
import { ENTRY_SECONDS, STOPS_END, WATCH_AT, endWaits, stillWaiting, waitingOn, waitsEnded } from './time.mjs';

export { descendants };

const runs = new Set();
let kept = 0;

// Where a failed run's folder is kept: the build's artefacts/, under the entry's name.
function keptFolder(run) {
  const base = process.env.QUIBBET_ARTEFACTS || join(tmpdir(), 'quibbet-artefacts');
  const entry = process.env.QUIBBET_TEST_NAME || basename(process.argv[1] ?? 'node');
  const name = `${basename(run.folder)}-${process.pid}-${++kept}`;
  return join(base, entry, name);
}

const tail = (text, lines = 80) => String(text ?? '').split('\n').slice(-lines).join('\n');
// gdb's notes on each thread it meets say nothing the backtrace does not.
const quiet = (trace) =>
  trace
    .split('\n')
    .filter((l) => !/^\[(New LWP|New Thread|Thread debugging|Inferior)/.test(l) && !l.startsWith('Using host libthread_db'))
    .join('\n');
// A backtrace of every thread of `pid`, by gdb attached for a moment: no debuginfod, no
// scripts the libraries bring, on a loaded machine a minute of reading the libraries' symbols
// otherwise. At `ms` gdb is interrupted, which ends the backtrace it is printing and lets it
// detach and print what it has; killed a moment later should it still not end. What it printed
// is kept either way.
const GDB_ARGS = ['-batch', '-nx', '-iex', 'set debuginfod enabled off', '-iex', 'set auto-load off',
                  '-ex', 'set pagination off', '-ex', 'thread apply all bt'];
// `cut` (an AbortSignal) interrupts it earlier; `args` follow gdb's own; `names` reads only the
// symbol tables, no debug information (a third of the time, the same function names: WebKit's
// libraries carry no debug information here anyway).
export function backtrace(pid, ms, { cut: early, args = [], names = false } = {}) {
  return new Promise((resolve) => {
    let out = '';
    let err = '';
    let cut = null;
    let gdb;
    try {
      gdb = spawn('gdb', [...(names ? ['--readnever'] : []), '-p', String(pid), ...GDB_ARGS, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (e) {
      resolve(`(gdb: ${e.message})`);
      return;
    }
    const keep = (d, to) => (to.length < 32 << 20 ? to + d : to);
    gdb.stdout.on('data', (d) => (out = keep(d, out)));
    gdb.stderr.on('data', (d) => (err = keep(d, err)));
    let kill;
    const stop = () => {
      if (cut) return;
      cut = `(gdb was cut off: what it printed by then is above)`;
      gdb.kill('SIGINT');
      kill = setTimeout(() => gdb.kill('SIGKILL'), Math.min(5000, ms / 4));
    };
    const interrupt = setTimeout(stop, ms);
    early?.addEventListener('abort', stop, { once: true });
    const end = (why) => {
      clearTimeout(interrupt);
      clearTimeout(kill);
      early?.removeEventListener('abort', stop);
      const text = [out.trimEnd(), cut, out.trim() ? '' : `(gdb: ${why} ${tail(err, 5)})`].filter(Boolean).join('\n');
      resolve(text);
    };
    gdb.on('error', (e) => end(e.message));
    gdb.on('close', (code, signal) => end(`ended (${code ?? signal})`));
  });
}

// Everything known of `run` now: its logs' and programs' tails and, with `traces`, a backtrace
// of each of its app processes. Written into the run's folder and returned as text.
export async function report(run, { why, traces = true, ms = 30000 } = {}) {
  const done = waitingOn(`the report on the run of ${run.case}`);
  try {
    return await reportNow(run, { why, traces, ms });
  } finally {
    done();
  }
}
async function reportNow(run, { why, traces, ms }) {
  const parts = [`== ${why} (the run of ${run.case})`];
  const waits = stillWaiting();
  parts.push(
    waits.length
      ? `still waiting on:\n${waits.map((w) => `  ${w.what} (for ${((Date.now() - w.since) / 1000).toFixed(1)} s)`).join('\n')}`
      : 'waiting on no bounded step',
  );
  for (const log of run.logs?.() ?? []) parts.push(`-- ${log} (tail)\n${tail(read(log) ?? '(none)')}`);
  for (const p of run.programs?.() ?? []) parts.push(`-- ${p.name} (${p.pid}) output (tail)\n${tail(p.output ?? '')}`);
  if (traces) {
    const apps = run.apps?.() ?? [];
    const bts = await Promise.all(apps.map((a) => backtrace(a.pid, ms, { names: a.name.startsWith('WebKit') })));
    apps.forEach((a, i) => parts.push(`-- backtrace of ${a.name} (${a.pid})\n${quiet(bts[i])}`));
    if (!apps.length) parts.push('-- no app process was running');
  }
  const text = parts.join('\n');
  try {
    writeFileSync(join(run.folder, `report-${Date.now()}.txt`), text);
  } catch {
    // the folder is gone
  }
  return text;
}

// Watches a run: `folder` (kept when its case fails), `logs()` the log files to show, `programs()`
// the started programs ({ name, pid, output }), `apps()` the app processes to backtrace, and
// `stop()` what ends them all by force. Returns the run: `run.failed` says whether to keep it;
// `run.finish()` keeps or removes its folder once everything in it has ended.
export function watch(run) {
  run.case = running();
  run.keptAt = keptFolder(run);
  runs.add(run);
  arm();
  tellBackstop();
  run.failed = false;
  run.finish = ({ keep = false } = {}) => {
    if (!runs.delete(run)) return; // finished already (the watchdog's last step and the harness both may)
    tellBackstop();
    if (run.failed) {
      const to = run.keptAt;
      try {
        copyTree(run.folder, to);
        console.error(`the failed case's run is kept in ${to}`);
      } catch (e) {
        console.error(`could not keep ${run.folder}: ${e.message}`);
      }
    }
    if (!keep) rmSync(run.folder, { recursive: true, force: true });
  };
  return run;
}

// The cases running now, for the report; a case that fails marks every run it had open: their
// folders are kept.
const cases = new Set();
beforeEach((t) => {
  cases.add(t.fullName ?? t.name);
  tellBackstop();
});
afterEach((t) => {
  cases.delete(t.fullName ?? t.name);
  tellBackstop();
  if (t.passed) return;
  for (const run of runs) run.failed = true;
});
const running = () => [...cases].map((c) => `"${c}"`).join(', ') || 'no case';

// What keeps this process open: its handles (sockets, child processes, timers, servers) and the
// processes below it.
function holders() {
  const own = [process.stdin, process.stdout, process.stderr];
  const handles = process._getActiveHandles().map((h) => {
    if (own.includes(h)) return null;
    const name = h?.constructor?.name ?? typeof h;
    if (typeof h?.pid === 'number') return `${name} ${h.pid} (${h.spawnfile ?? ''})`;
    if (h?.remotePort) return `${name} to ${h.remoteAddress}:${h.remotePort}`;
    if (typeof h?.address === 'function' && h.address()) return `${name} on ${JSON.stringify(h.address())}`;
    return name;
  });
  const children = descendants(process.pid).map((p) => `${p.pid} ${p.name}`);
  return [...handles.filter(Boolean), ...children.map((c) => `process ${c}`)].join(', ') || 'nothing that can be named';
}

// A file still open this long after its cases, waiting on no step and with the same handles all
// along, is held by a handle a case forgot: the file's own later hooks (closing a browser,
// stopping a server) wait on steps or change what it holds as they go.
const LINGER_MS = 30_000;

// A file whose cases are done ends at once: a run a case left open, whose programs would keep
// this process to the entry's end, is stopped now, its folder kept. A run the file opened
// outside its cases is left to the file's own hooks, which may run after this one. Should the
// file then be held open, it says what holds it, ends what it started and fails.
after(() => {
  let seen = null;
  let since = Date.now();
  const look = setInterval(() => {
    const now = `${holders()}|${stillWaiting().length}`;
    if (now !== seen || stillWaiting().length) {
      seen = now;
      since = Date.now();
      return;
    }
    if (Date.now() - since < LINGER_MS) return;
    clearInterval(look);
    console.error(`watchdog: the file's cases are done but it is held open by: ${holders()}; it is ended`);
    for (const p of descendants(process.pid)) {
      try {
        process.kill(p.pid, 'SIGKILL');
      } catch {
        // gone meanwhile
      }
    }
    process.exit(1);
  }, 1000);
  look.unref();
  for (const run of [...runs].filter((r) => r.case !== 'no case')) {
    console.error(`watchdog: the run of ${run.case} was still open after the file's cases: what it started is stopped`);
    try {
      run.stop?.();
    } catch {
      // gone meanwhile
    }
    run.failed = true;
    run.finish();
  }
});

// The test runner's backstop (./backstop.mjs) reads, should this process stop answering, which
// cases were running and which folders to keep. The runner's preload (./backstop.cjs) tells the
// cases; this adds the open runs, written at each change, small and at once.
const board = globalThis[Symbol.for('quibbet.backstop')];
if (board) board.runs = () => [...runs].map((r) => ({ folder: r.folder, to: r.keptAt }));
const tellBackstop = () => board?.tell();

let armed = false;
function arm() {
  if (armed || !Number.isFinite(WATCH_AT)) return;
  armed = true;
  setTimeout(fire, Math.max(0, WATCH_AT - Date.now())).unref();
  setTimeout(last, Math.max(0, STOPS_END - Date.now())).unref();
}

let fired = false;
async function fire() {
  if (fired) return;
  fired = true;
  const why = `the entry's time (${ENTRY_SECONDS} s) is nearly out in ${running()}`;
  const waits = stillWaiting();
  console.error(`\nwatchdog: ${why}; still waiting on: ${waits.map((w) => w.what).join('; ') || 'no bounded step'}`);
  for (const run of [...runs]) {
    run.failed = true;
    run.reported = true;
    console.error(await report(run, { why, ms: Math.max(5000, (STOPS_END - WATCH_AT) / 3) }));
  }
  endWaits(`the entry's time (${ENTRY_SECONDS} s) ran out`);
}

// The case did not end when its waits did: what it started is stopped, which ends most waits not
// bounded by a limit (a browser's or the app's answer); then the file fails by name.
async function last() {
  if (!fired) await fire();
  else if (!waitsEnded()) endWaits(`the entry's time (${ENTRY_SECONDS} s) ran out`); // the report itself stuck
  const open = [...runs];
  const waits = stillWaiting()
    .map((w) => w.what)
    .join('; ');
  console.error(
    cases.size
      ? `\nwatchdog: ${running()} never ended within the entry's time (${ENTRY_SECONDS} s); it was waiting on: ${waits || 'no bounded step'}`
      : `\nwatchdog: the file did not end within the entry's time (${ENTRY_SECONDS} s) after its cases${waits ? `, waiting on: ${waits}` : ''}; what it started is stopped`,
  );
  for (const run of open) {
    try {
      run.stop?.();
    } catch {
      // gone meanwhile
    }
    run.failed = true;
    try {
      run.finish();
    } catch {
      // the folder's removal failed: it stays where it was
    }
  }
  process.exitCode = 1;
  setTimeout(() => process.exit(1), 500).unref();
}
