// The window and app harnesses' watchdog. A harness watches each run it starts (its folder, its
// logs, the programs it started, the app's own processes); shortly before the entry's time runs
// out (WATCH_AT, ./time.mjs) the watchdog reports what the tests are still waiting on, the tail
// of each log and program's output and a backtrace of every thread of each app process, keeps
// the run's folder under the build's artefacts/, and ends the waits, so that the stuck case fails
// naming its step. Should a case still not end, it stops every watched program and fails the
// file itself before ctest's kill. A run whose case failed for any reason keeps its folder too.
import { execFile } from 'node:child_process';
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
// A backtrace of every thread of `pid`, by gdb attached for a moment.
function backtrace(pid, ms) {
  return new Promise((resolve) =>
    execFile(
      'gdb',
      ['-batch', '-nx', '-p', String(pid), '-ex', 'set pagination off', '-ex', 'thread apply all bt'],
      { timeout: ms, maxBuffer: 32 << 20, killSignal: 'SIGKILL' },
      (error, stdout, stderr) =>
        resolve(error && !stdout ? `(gdb: ${error.message.split('\n')[0]} ${tail(stderr, 5)})` : stdout),
    ),
  );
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
    const bts = await Promise.all(apps.map((a) => backtrace(a.pid, ms)));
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

// A file whose cases are done ends at once: a run a case left open, whose programs would keep
// this process to the entry's end, is stopped now, its folder kept. A run the file opened
// outside its cases is left to the file's own hooks, which may run after this one.
after(() => {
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
// cases were running and which folders to keep: written at each change, small and at once.
function tellBackstop() {
  const dir = process.env.QUIBBET_BACKSTOP_DIR;
  if (!dir) return;
  const state = { file: process.argv[1], cases: [...cases], runs: [...runs].map((r) => ({ folder: r.folder, to: r.keptAt })) };
  try {
    writeFileSync(join(dir, `${process.pid}.json`), JSON.stringify(state));
  } catch {
    // the runner has gone: nobody to tell
  }
}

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
