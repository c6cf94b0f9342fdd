// The watchdog of the window and app harnesses: a case stuck on a step fails inside its entry's
// time naming the step, with the log's tail, the program's output and a backtrace of the app's
// threads, and its run's folder kept; a case stuck where no limit reaches still fails by name,
// its programs stopped, before the entry's time; and one that holds its whole process is ended by
// the test runner's backstop, by name, its folder kept, at least 20 s before that time.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import test from 'node:test';

import { backtrace } from './lib/watchdog.mjs';

const entry = 60; // s: 20 for the backstop, the rest for the case and the watchdog

function stall(kind, file = 'watchdog/stall.mjs') {
  const artefacts = mkdtempSync(join(tmpdir(), 'qb-watchdog-'));
  // A runner of its own: not a subtest of this file's.
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  const out = spawnSync(process.execPath, ['--require=./lib/backstop.cjs', '--test', '--test-reporter=spec', file], {
    env: { ...env, QUIBBET_TEST_TIMEOUT: String(entry), QUIBBET_ARTEFACTS: artefacts, QUIBBET_TEST_NAME: 'stall', STALL: kind },
    encoding: 'utf8',
    // ctest's kill 20 s after the backstop: what comes later comes too late
    timeout: (entry - 20) * 1000 + 5000,
    killSignal: 'SIGKILL',
  });
  const kept = existsSync(join(artefacts, 'stall')) ? readdirSync(join(artefacts, 'stall')) : [];
  const report = kept.length
    ? readdirSync(join(artefacts, 'stall', kept[0])).filter((f) => f.startsWith('report-')).map((f) => readFileSync(join(artefacts, 'stall', kept[0], f), 'utf8')).join('\n')
    : '';
  rmSync(artefacts, { recursive: true, force: true });
  return { ...out, text: out.stdout + out.stderr, kept, report };
}

test('a case stuck on a step fails naming it, with the log, the output and backtraces, its folder kept', () => {
  const r = stall('step');
  assert.equal(r.signal, null, `killed at the entry's time:\n${r.text}`);
  assert.notEqual(r.status, 0, r.text);
  assert.match(r.text, /✖ a case that stalls/);
  assert.match(r.text, new RegExp(`the entry's time \\(${entry} s\\) ran out waiting for the answer that never comes`));
  assert.match(r.text, /still waiting on:\n {2}the answer that never comes/);
  assert.match(r.text, /the app stopped answering/);
  assert.match(r.text, /what the app printed/);
  assert.match(r.text, /backtrace of the stalled app \(\d+\)\n[^]*Thread 1 /);
  assert.equal(r.kept.length, 1, r.text);
  assert.match(r.report, /the answer that never comes[^]*Thread 1 /);
});

test('a case stuck where no limit reaches fails by name before the entry ends, its programs stopped', () => {
  const r = stall('unbounded');
  assert.equal(r.signal, null, `killed at the entry's time:\n${r.text}`);
  assert.notEqual(r.status, 0, r.text);
  assert.match(r.text, /"a case that stalls" never ended within the entry's time/);
  assert.match(r.text, /backtrace of the stalled app/);
  assert.equal(r.kept.length, 1, r.text);
});

// A killed process is a zombie until whoever inherited it reaps it: that counts as ended.
const runs = (pid) => {
  try {
    return !/^[ZX]$/.test(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0]);
  } catch {
    return false;
  }
};

test('a case that holds its whole process is ended by the runner, by name, its programs and folder dealt with', () => {
  const r = stall('held');
  assert.equal(r.signal, null, `killed at the entry's time:\n${r.text}`);
  assert.notEqual(r.status, 0, r.text);
  assert.match(r.text, new RegExp(`backstop: the entry's time \\(${entry} s\\) is all but out[^\n]*stall\\.mjs: "a case that stalls"`));
  assert.equal(r.kept.length, 1, r.text);
  const app = Number(r.text.match(/the stalled app is (\d+)/)?.[1]);
  assert.ok(app > 0, r.text);
  assert.equal(runs(app), false, `the stalled app (${app}) still runs, its group not ended`);
});

test('a file that uses no harness and hangs is ended by the runner, naming its case', () => {
  const r = stall('plain', 'watchdog/plain.mjs');
  assert.equal(r.signal, null, `killed at the entry's time:\n${r.text}`);
  assert.notEqual(r.status, 0, r.text);
  assert.match(r.text, new RegExp(`backstop: the entry's time \\(${entry} s\\) is all but out[^\n]*plain\\.mjs: "a plain case that hangs"`));
});

test('a file held open after its cases says by what, and ends failed before the entry does', () => {
  const r = stall('', 'watchdog/held-open.mjs');
  assert.notEqual(r.status, 0, r.text);
  assert.match(r.text, /the file's cases are done but it is held open by: Server on \{"address":"127\.0\.0\.1"/);
  assert.doesNotMatch(r.text, /backstop:/);
});

test('a file whose cases are done ends at once, what a case left running stopped', () => {
  const r = stall('lingers');
  assert.equal(r.status, 0, r.text);
  assert.match(r.text, /the run of "a case that stalls" was still open after the file's cases/);
  assert.doesNotMatch(r.text, /backstop:/);
  const app = Number(r.text.match(/the stalled app is (\d+)/)?.[1]);
  assert.equal(runs(app), false, `the program left running (${app}) still runs`);
});

// gdb stuck after the threads' backtraces (here in a command of its own that never ends) and cut
// off: what it printed stays in the report.
test('a backtrace cut off keeps what gdb printed by then', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'qb-gdb-'));
  const app = spawn('sleep', ['600'], { stdio: 'ignore' });
  t.after(() => {
    app.kill('SIGKILL');
    rmSync(dir, { recursive: true, force: true });
  });
  const printed = join(dir, 'printed');
  const cut = new AbortController();
  const trace = backtrace(app.pid, 600_000, {
    cut: cut.signal,
    args: ['-ex', `python open(${JSON.stringify(printed)}, "w").close(); import time; time.sleep(600)`],
  });
  while (!existsSync(printed)) await new Promise((r) => setTimeout(r, 20));
  cut.abort();
  const text = await trace;
  assert.match(text, /Thread 1 [^]*sleep/, text);
  assert.match(text, /gdb was cut off/, text);
});
