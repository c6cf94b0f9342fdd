// The time factor of the browser and window tests: bounded, read from the cores this process may
// run on and the machine's load shared over the machine's cores, and applied once.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import test from 'node:test';
import { MAX_TIME_SCALE, Scaled, TIME_SCALE, limit, pollUntil, timeScaleFor } from './lib/time.mjs';

test('the factor grows with fewer cores and the machine load, within its bound', () => {
  const cases = [
    [{ cores: 8, online: 8, load: 0 }, 2],
    [{ cores: 32, online: 32, load: 4 }, 1],
    [{ cores: 2, online: 2, load: 1 }, 8],
    [{ cores: 2, online: 2, load: 4 }, 16],
    // Two cores of sixteen while the machine runs sixteen threads: one per core, not eight.
    [{ cores: 2, online: 16, load: 16 }, 8],
    [{ cores: 2, online: 16, load: 24 }, 12],
    // The load that turned a WebDriver call's limit into months: bounded.
    [{ cores: 2, online: 2, load: 55 }, MAX_TIME_SCALE],
    [{ cores: 1, online: 1, load: 1e9 }, MAX_TIME_SCALE],
  ];
  for (const [machine, scale] of cases) assert.equal(timeScaleFor(machine), scale, JSON.stringify(machine));
  assert.ok(TIME_SCALE >= 1 && TIME_SCALE <= MAX_TIME_SCALE, String(TIME_SCALE));
});

// The factor as a fresh process computes it, with `env` and under `taskset` when given.
function childScale({ env = {}, cpus = null } = {}) {
  const args = ['--input-type=module', '-e', "import('./lib/time.mjs').then((m) => console.log(m.TIME_SCALE))"];
  const [cmd, argv] = cpus ? ['taskset', ['-c', cpus, process.execPath, ...args]] : [process.execPath, args];
  return Number(execFileSync(cmd, argv, { env: { ...process.env, ...env }, encoding: 'utf8' }));
}

test('the factor counts the cores this process may run on, and a given one is bounded too', () => {
  assert.ok(childScale({ cpus: '0' }) >= 16, 'one core of the machine');
  assert.equal(childScale({ env: { QUIBBET_TIME_SCALE: '1e9' } }), MAX_TIME_SCALE);
  assert.equal(childScale({ env: { QUIBBET_TIME_SCALE: '3' } }), 3);
});

test('a limit is scaled once: a scaled one is refused by limit and by every wait that scales its own', async () => {
  const once = limit(1000);
  assert.ok(once instanceof Scaled);
  assert.equal(+once, Math.round(1000 * TIME_SCALE));
  assert.throws(() => limit(once), /already scaled/);
  await assert.rejects(pollUntil('never', () => false, { ms: once }), /already scaled/);
  // Timers and arithmetic read it as its number of ms.
  await new Promise((r) => setTimeout(r, limit(1)));
  assert.equal(typeof (Date.now() + once), 'number');
});
