// The start of a WebDriver session on the app, shared by the window harnesses
// (ui/tests/lib/app.mjs, tests/shell/harness.mjs). WebKit's driver tells the app to serve its
// remote inspector on a port the driver picked itself, by binding port 0 and letting it go, and
// sets that port over any the caller gives; with many suites picking ports the same way, another
// may take it meanwhile. The app then fails to serve it ("Failed to start remote inspector
// server") and the driver waits for an answer that never comes. So the harness watches the
// driver's output for that failure and starts again at once with a new driver, on the folders
// as they were before; and the session's start has a limit of its own, not stretched by the
// time factor, well under node's own 300 s, after which it is tried once more the same way.
import { existsSync, mkdirSync, readdirSync, rmSync } from 'node:fs';

import { copyTree } from './procs.mjs';
import { fetchSignal, waitingOn, waitsEnded, whenWaitsEnd } from './time.mjs';

export const INSPECTOR_TAKEN = /Failed to start remote inspector server[^\n]*/;
// The app's start, a damaged library's recovery included, on a loaded machine.
export const SESSION_START_MS = 120_000;

// How long a driver may take to answer its first /status: a bound of its own, not grown by the
// time factor, so that a driver that lives but never answers costs a minute, not the entry.
export const DRIVER_UP_MS = 60_000;
const ended = (proc) => proc.exitCode !== null || proc.signalCode !== null;

// Waits for the driver `proc` listening at `base`: "up" once it answers /status, "ended" when it
// ends first, "silent" when it does neither within `ms` (the caller ends it and starts another,
// on a new port).
export async function driverUp(proc, base, ms = DRIVER_UP_MS) {
  const end = Date.now() + ms;
  const done = waitingOn(`WebKitWebDriver (${proc.pid}) to answer on ${base}`);
  const exited = new Promise((resolve) => (ended(proc) ? resolve() : proc.once('exit', resolve)));
  try {
    while (Date.now() < end) {
      if (waitsEnded()) throw new Error(`${waitsEnded()} waiting for the driver (the watchdog's report is above)`);
      if (ended(proc)) return 'ended';
      try {
        const left = Math.max(1, Math.min(5000, end - Date.now()));
        if ((await fetch(`${base}/status`, { signal: fetchSignal(left) })).ok) return 'up';
      } catch {
        // not listening yet
      }
      await Promise.race([exited, whenWaitsEnd(), new Promise((r) => setTimeout(r, 50))]);
    }
    return ended(proc) ? 'ended' : 'silent';
  } finally {
    done();
  }
}

// A signal that aborts when `proc` prints the inspector's bind failure or ends, and what stops
// watching once the session has started.
function driverFailure(proc) {
  const c = new AbortController();
  const fail = (why) => {
    if (!c.signal.aborted) c.abort(Object.assign(new Error(why), { again: true }));
  };
  const check = () => {
    const taken = INSPECTOR_TAKEN.exec(proc.output ?? '');
    if (taken) fail(`the app's inspector port was taken: ${taken[0]}`);
  };
  const ended = (code, signal) => fail(`the driver ended (${code ?? signal})`);
  proc.stdout?.on('data', check);
  proc.stderr?.on('data', check);
  proc.on('exit', ended);
  check();
  return {
    signal: c.signal,
    done() {
      proc.stdout?.off('data', check);
      proc.stderr?.off('data', check);
      proc.off('exit', ended);
    },
  };
}

// A copy of `folder` to put back should the start be tried again: the first start may already
// have changed it (a damaged file moved aside, a first run's files written).
function snapshot(folder) {
  const copy = `${folder}.before-start`;
  rmSync(copy, { recursive: true, force: true });
  if (existsSync(folder)) copyTree(folder, copy);
  return {
    restore() {
      for (const name of existsSync(folder) ? readdirSync(folder) : []) rmSync(`${folder}/${name}`, { recursive: true, force: true });
      mkdirSync(folder, { recursive: true });
      if (existsSync(copy)) copyTree(copy, folder);
    },
    drop: () => rmSync(copy, { recursive: true, force: true }),
  };
}

// Starts a session: `startDriver()` starts a driver and resolves with { proc, base } once it
// answers; `discard(proc)` ends that driver and the app it started; `folder` is what the app may
// change on its way up, put back before a second start. Resolves with { proc, base, id, starts },
// `starts` saying why each earlier start was given up; a failure carries the last driver (`proc`).
export async function startSession({ startDriver, discard, folder, capabilities }) {
  const before = snapshot(folder);
  const starts = [];
  try {
    for (;;) {
      const { proc, base } = await startDriver();
      const done = waitingOn(`the app's start (WebDriver POST /session, try ${starts.length + 1})`);
      const told = driverFailure(proc);
      try {
        const r = await fetch(`${base}/session`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ capabilities }),
          signal: fetchSignal(SESSION_START_MS, told.signal),
        });
        const session = await r.json();
        const id = session.value?.sessionId;
        if (!id) throw new Error(`no WebDriver session: ${JSON.stringify(session)}`);
        return { proc, base, id, starts };
      } catch (failure) {
        const why = waitsEnded()
          ? `${waitsEnded()} (the watchdog's report is above)`
          : failure?.name === 'TimeoutError'
            ? `no session within ${SESSION_START_MS / 1000} s`
            : (failure?.message ?? String(failure));
        const again = !waitsEnded() && (failure?.again || failure?.name === 'TimeoutError');
        // A start given up for good is left running for the caller's report: a hung app is
        // backtraced where it hangs.
        if (!again || starts.length) throw Object.assign(new Error(`WebDriver POST /session: ${why}`, { cause: failure }), { proc });
        await discard(proc);
        starts.push(why);
        console.error(`the app's start is tried once more with a new driver: ${why}`);
        before.restore();
      } finally {
        told.done();
        done();
      }
    }
  } finally {
    before.drop();
  }
}
