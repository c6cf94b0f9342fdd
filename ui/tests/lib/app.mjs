// The real application under a private X server, driven over WebKit's WebDriver: each test gets
// its own display, data folders, local-server port and driver, and everything it started ends
// before its folders are removed. The watchdog (tests/web/lib/watchdog.mjs) watches each start: a
// case still waiting near the entry's end fails naming its step, with the app's log, the
// driver's output and backtraces, and the folder of a failed case is kept under artefacts/.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import zlib from 'node:zlib';

import { freePort } from '../../../tests/web/lib/ports.mjs';
import { DRIVER_UP_MS, driverUp, startSession } from '../../../tests/web/lib/session.mjs';
import {
  fetchSignal,
  limit,
  pollUntil,
  stopLimit,
  waitingOn,
  waitsEnded,
  whenWaitsEnd,
} from '../../../tests/web/lib/time.mjs';
import { socketFile, sweepX } from '../../../tests/web/lib/procs.mjs';
import { descendants, report, watch } from '../../../tests/web/lib/watchdog.mjs';

import { wav } from '../../../tests/web/lib/fixtures.mjs';
import { queryAllByRole } from '../roles.js';

export { limit, wav };

export const APP_ID = 'app.quibbet.desktop';

const have = (cmd) => {
  try {
    execFileSync('sh', ['-c', `command -v ${cmd}`]);
    return true;
  } catch {
    return false;
  }
};

export const skipApp = !process.env.QUIBBET_EXE
  ? 'QUIBBET_EXE not set'
  : !have('Xvfb') || !have('WebKitWebDriver')
    ? 'Xvfb or WebKitWebDriver missing'
    : false;

// A script expression for the elements of `role` under `within` (itself an expression), found in
// the page by role and accessible name as in the unit tests; `options` as there, with names as strings.
export const allByRole = (role, options = {}, within = 'document') =>
  `(${queryAllByRole})(${within}, ${JSON.stringify(role)}, ${JSON.stringify(options)})`;
// The same for the first such element: undefined when there is none.
export const byRole = (role, options, within) => `${allByRole(role, options, within)}[0]`;

// `ms` bounds a failure on an idle machine; it grows with the suite's time factor.
export const until = (what, fn, ms = 30000) => pollUntil(what, fn, { ms, every: 100 });

// The main window's shell drawn and in sight. The page stays hidden until it speaks its
// language, and a hidden control takes no focus: a key pressed before then lands on the page.
export const shellInSight = (app) =>
  until('the shell in sight', () =>
    app.exec(
      'return !!document.querySelector(".shell .nav-btn") && !document.documentElement.classList.contains("is-starting")',
    ),
  );

export { freePort };

// A 24- or 32-bit ZPixmap dump of `xwd` as an RGB PNG.
function xwdToPng(dump) {
  const header = dump.readUInt32BE(0);
  const [width, height] = [dump.readUInt32BE(16), dump.readUInt32BE(20)];
  const [lsb, bpp, stride, colours] = [
    dump.readUInt32BE(28) === 0,
    dump.readUInt32BE(44),
    dump.readUInt32BE(48),
    dump.readUInt32BE(76),
  ];
  if (bpp !== 24 && bpp !== 32) throw new Error(`xwd: ${bpp} bits per pixel`);
  const size = bpp / 8;
  const start = header + colours * 12;
  return rgbPng(width, height, (x, y) => {
    const at = start + y * stride + x * size;
    return lsb ? dump.readUIntLE(at, size) : dump.readUIntBE(at, size);
  });
}

// An RGB PNG of width × height whose pixel (x, y) is `pixel(x, y)` as 0xRRGGBB.
export function rgbPng(width, height, pixel) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const px = pixel(x, y);
      const o = y * (width * 3 + 1) + 1 + x * 3;
      rows[o] = (px >> 16) & 255;
      rows[o + 1] = (px >> 8) & 255;
      rows[o + 2] = px & 255;
    }
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([Buffer.from(type), data])));
    return Buffer.concat([len, Buffer.from(type), data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Whether a process has exited (a zombie not yet reaped has).
function ended(pid) {
  try {
    return execFileSync('ps', ['-o', 'stat=', '-p', String(pid)])
      .toString()
      .trim()
      .startsWith('Z');
  } catch {
    return true; // ps finds no such process
  }
}

// `name`'s output is kept (its last megabyte) for a failure's report.
function started(proc, name) {
  proc.name = name;
  proc.output = '';
  const keep = (d) => {
    proc.output += d;
    if (proc.output.length > 2 << 20) proc.output = proc.output.slice(-(1 << 20));
  };
  proc.stdout?.on('data', keep);
  proc.stderr?.on('data', keep);
  proc.exited = new Promise((r) => proc.on('exit', () => r()));
  return proc;
}

// Ends a helper program the test started, by force should it not end when asked: a driver or
// display that hangs on its way out must not hang the test. Once the watchdog has reported, by
// force at once: the case must still end, by name, inside the entry. `grace` (ms, unscaled) is
// what a program that must tidy up on its way out (an X server removes its socket and lock
// files) still gets then.
async function stop(proc, { grace = 0 } = {}) {
  if (waitsEnded() && !grace) proc.kill('SIGKILL');
  proc.kill();
  let timer;
  const done = waitingOn(`${proc.name} (${proc.pid}) to end`);
  const asked = await Promise.race([
    proc.exited.then(() => true),
    new Promise((r) => (timer = setTimeout(() => r(false), waitsEnded() ? grace : stopLimit(10000)))),
    grace ? new Promise(() => {}) : whenWaitsEnd().then(() => false),
  ]);
  done();
  clearTimeout(timer);
  if (!asked) {
    proc.kill('SIGKILL');
    await proc.exited;
  }
}
const stopX = (x) => stop(x.proc, { grace: 2000 });

// Xvfb picks a free display itself and writes its number to the pipe. What it prints is kept
// for the report; should it end killed, what it left of its display is removed.
function startX() {
  const x = started(
    spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1600x1000x24'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    }),
    'Xvfb',
  );
  let sockets = [];
  x.exited.then(() => sweepX(x.pid, sockets));
  const ready = new Promise((resolve, reject) => {
    let text = '';
    x.stdio[3].on('data', (d) => {
      text += d;
      if (!text.includes('\n')) return;
      // Xvfb writes its number once it listens: the socket file is its own now.
      sockets = [socketFile(`/tmp/.X11-unix/X${text.trim()}`)];
      resolve({ proc: x, display: `:${text.trim()}` });
    });
    x.on('exit', (code, signal) => reject(new Error(`Xvfb ended (${code ?? signal}): ${x.output}`)));
  });
  return { proc: x, ready };
}

// Starts the app with `settings` in its data folder and opens a WebDriver session on its main window.
// `env` adds variables to the app's environment (a private sound server, for one). `again` starts
// the app once more on the folders of an earlier, closed start, leaving its data as it was.
export async function launchApp({ settings = {}, files = {}, env: extraEnv = {}, again = null } = {}) {
  const root = again ? again.root : mkdtempSync(join(tmpdir(), 'qb-ui-'));
  const { proc: xProc, ready: xReady } = startX();
  let x = { proc: xProc, display: null };
  let xStarted = null;
  let xFailed = null;
  xReady.then(
    (v) => (xStarted = v),
    (e) => (xFailed = e),
  );
  try {
    x = await pollUntil(
      'the X server',
      () => {
        if (xFailed) throw xFailed;
        return xStarted;
      },
      { ms: 30000 },
    );
  } catch (failure) {
    console.error(`the X server did not start: ${failure.message}\n-- Xvfb output\n${xProc.output}`);
    await stopX(x);
    throw failure;
  }
  const port = again ? again.port : await freePort();
  const data = join(root, 'data', APP_ID);
  mkdirSync(data, { recursive: true });
  if (!again)
    writeFileSync(join(data, 'settings.json'), JSON.stringify({ overlayPort: port, onboarded: true, ...settings }));
  for (const [name, bytes] of Object.entries(files)) {
    mkdirSync(dirname(join(data, name)), { recursive: true });
    writeFileSync(join(data, name), bytes);
  }
  const env = {
    ...process.env,
    DISPLAY: x.display,
    HOME: root,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_STATE_HOME: join(root, 'state'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_RUNTIME_DIR: join(root, 'run'),
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    NO_AT_BRIDGE: '1',
    GDK_BACKEND: 'x11',
    ...extraEnv,
  };
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  // The driver of this start, and those of starts given up (their output stays in the report).
  let driver = null;
  const earlier = [];
  // The app's processes: those the driver started, and the WebKit processes below them.
  const appProcesses = () => (driver ? descendants(driver.pid).filter((p) => p.exe !== null) : []);
  const killApp = () => {
    for (const p of appProcesses()) {
      try {
        process.kill(p.pid, 'SIGKILL');
      } catch {
        // gone meanwhile
      }
    }
  };
  const run = watch({
    folder: root,
    logs: () => [join(root, 'state', APP_ID, 'logs', 'quibbet.log')],
    programs: () => [...earlier, driver, x.proc].filter(Boolean),
    apps: appProcesses,
    stop: () => {
      killApp();
      driver?.kill('SIGKILL');
      // SIGTERM: the X server removes its display's socket and lock on its way out.
      x.proc.kill('SIGTERM');
    },
  });
  // Told before anything is stopped: a hung app is backtraced where it hangs.
  const reportOnce = async (why) => {
    if (run.reported) return;
    run.reported = true;
    console.error(await report(run, { why }));
  };
  let base = null;
  // `ms`: the call's limit on an idle machine, scaled here (a scaled one is refused).
  const wd = async (method, path, body, ms = 30000) => {
    // A stuck driver call fails the test instead of hanging it, with a limit a loaded machine
    // stretches like every other, and says which call it was: the abort itself reaches the
    // runner as an empty object.
    const done = waitingOn(`WebDriver ${method} ${path}`);
    try {
      const r = await fetch(base + path, {
        method,
        headers: { 'content-type': 'application/json' },
        body: body && JSON.stringify(body),
        signal: fetchSignal(limit(ms)),
      });
      return await r.json();
    } catch (failure) {
      const why = waitsEnded()
        ? `${waitsEnded()} (the watchdog's report is above)`
        : `${failure?.name ?? ''} ${failure?.message ?? failure}`;
      throw new Error(`WebDriver ${method} ${path}: ${why}`, { cause: failure });
    } finally {
      done();
    }
  };
  // A driver on a port of its own, once it answers; one that ends at once lost its port to
  // another suite meanwhile, and is started again on another; one that lives but does not answer
  // (`driverUp`) is ended and replaced on a new port, once.
  const startDriver = async () => {
    let silent = 0;
    for (let attempt = 1; ; attempt++) {
      const driverPort = await freePort();
      const proc = started(
        spawn('WebKitWebDriver', [`--port=${driverPort}`], { env, stdio: ['ignore', 'pipe', 'pipe'] }),
        'WebKitWebDriver',
      );
      driver = proc;
      base = `http://127.0.0.1:${driverPort}`;
      const up = await driverUp(proc, base);
      if (up === 'up') return { proc, base };
      if (up === 'silent') {
        proc.name = `WebKitWebDriver that never answered (${proc.pid})`;
        earlier.push(proc);
        driver = null;
        await stop(proc);
        if (++silent > 1)
          throw new Error(
            `WebKitWebDriver did not answer on its port twice within ${DRIVER_UP_MS / 1000} s: ${proc.output}`,
          );
      }
      if (attempt === 3) throw new Error(`WebKitWebDriver did not start: ${proc.output}`);
    }
  };
  // A start given up: its app and driver end, their output kept for the report.
  const discard = async (proc) => {
    killApp();
    earlier.push(proc);
    proc.name = `WebKitWebDriver of the start given up (${proc.pid})`;
    driver = null;
    await stop(proc);
  };
  // A start that fails ends what it started, so that one failure leaves no display or driver behind.
  let id;
  try {
    // The session's start is the app's start, a damaged library's recovery included.
    ({ id } = await startSession({
      startDriver,
      discard,
      folder: root,
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: process.env.QUIBBET_EXE, args: ['--automation'] } },
      },
    }));
  } catch (failure) {
    run.failed = true;
    await reportOnce(`the app's start failed: ${failure.message}`);
    killApp();
    if (driver) await stop(driver);
    await stopX(x);
    run.finish({ keep: !!again });
    throw failure;
  }
  const s = `/session/${id}`;
  let closed = false;

  const app = {
    root,
    data,
    port,
    env,
    serverBase: `http://127.0.0.1:${port}`,
    // Runs an async script: the last argument is its done callback.
    async run(script, ...args) {
      const r = await wd('POST', `${s}/execute/async`, { script, args });
      if (r.value && r.value.error && r.value.message && r.value.stacktrace !== undefined)
        throw new Error(r.value.message);
      return r.value;
    },
    async exec(script, ...args) {
      return (await wd('POST', `${s}/execute/sync`, { script, args })).value;
    },
    async invoke(cmd, args = {}) {
      const r = await app.run(
        `const done = arguments[arguments.length - 1];
         window.__quibbet.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v }), (e) => done({ err: e }));`,
        cmd,
        args,
      );
      if (r && 'err' in r) throw Object.assign(new Error(`${cmd}: ${JSON.stringify(r.err)}`), { value: r.err });
      return r?.ok;
    },
    async find(css) {
      const r = await wd('POST', `${s}/element`, { using: 'css selector', value: css });
      return r.value?.['element-6066-11e4-a52e-4f735466cecf'] ?? null;
    },
    async click(css) {
      const el = await until(`element ${css}`, () => app.find(css));
      const r = await wd('POST', `${s}/element/${el}/click`, {});
      if (r.value && r.value.error) throw new Error(`click ${css}: ${r.value.message}`);
    },
    async type(css, text) {
      const el = await until(`element ${css}`, () => app.find(css));
      const r = await wd('POST', `${s}/element/${el}/value`, { text });
      if (r.value && r.value.error) throw new Error(`type into ${css}: ${r.value.message}`);
    },
    // A person's click at a point of the viewport: the pointer goes there, presses, and lets go a
    // moment later, so whatever the press changes in the layout happens before the release.
    async press(x, y, holdMs = 150) {
      await app.pressAt({ origin: 'viewport', x: Math.round(x), y: Math.round(y) }, holdMs, `${x},${y}`);
    },
    // The same on the first element matching `css` whose text starts with `text` (any when null),
    // at its centre as the driver finds it when the pointer moves: a point worked out beforehand
    // misses the element when the layout moves it in between.
    async pressOn(css, text = null, holdMs = 150) {
      const element = await until(`${css} “${text}”`, () =>
        app.exec(
          `return [...document.querySelectorAll(arguments[0])].find((n) => arguments[1] === null || n.textContent.trim().startsWith(arguments[1])) ?? null;`,
          css,
          text,
        ),
      );
      await app.pressAt({ origin: element, x: 0, y: 0 }, holdMs, `${css} “${text}”`);
    },
    async pressAt(move, holdMs, what) {
      // The driver answers only once the page has handled every event: slow on a loaded machine.
      const r = await wd(
        'POST',
        `${s}/actions`,
        {
          actions: [
            {
              type: 'pointer',
              id: 'mouse',
              parameters: { pointerType: 'mouse' },
              actions: [
                { type: 'pointerMove', duration: 0, ...move },
                { type: 'pointerDown', button: 0 },
                { type: 'pause', duration: holdMs },
                { type: 'pointerUp', button: 0 },
              ],
            },
          ],
        },
        120000,
      );
      await wd('DELETE', `${s}/actions`, undefined, 120000);
      if (r.value && r.value.error) throw new Error(`press ${what}: ${r.value.message}`);
    },
    // The centre of the first element matching `css` whose text starts with `text` (any when null).
    centre: (css, text = null) =>
      app.exec(
        `const e = [...document.querySelectorAll(arguments[0])].find((n) => arguments[1] === null || n.textContent.trim().startsWith(arguments[1]));
         if (!e) return null; const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
        css,
        text,
      ),
    reload: () => wd('POST', `${s}/refresh`, {}),
    windows: async () => (await wd('GET', `${s}/window/handles`)).value,
    switchTo: (handle) => wd('POST', `${s}/window`, { handle }),
    // The current window's outer size, as the window manager grants it.
    resize: (width, height) => wd('POST', `${s}/window/rect`, { width, height }),
    text: (css) => app.exec('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css),
    // The whole display as PNG bytes, taken by the X server's own dump: the driver's screenshot
    // can stall while the window is still settling.
    screenshot: () =>
      xwdToPng(execFileSync('xwd', ['-root', '-silent', '-display', x.display], { maxBuffer: 64 << 20 })),
    // The app's own process: the driver started it.
    appPid() {
      let rows;
      try {
        rows = execFileSync('ps', ['-o', 'pid=,args=', '--ppid', String(driver.pid)])
          .toString()
          .trim()
          .split('\n');
      } catch {
        return null; // ps fails when it lists nobody: the app has just ended
      }
      const row = rows.find((r) => r.includes(process.env.QUIBBET_EXE));
      return row ? Number(row.trim().split(/\s+/)[0]) : null;
    },
    // The app and the WebKit processes it started, while they run.
    processes() {
      // (ps fails when it lists nobody)
      const list = (ppid) => {
        try {
          return execFileSync('ps', ['-o', 'pid=', '--ppid', String(ppid)])
            .toString()
            .trim()
            .split(/\s+/)
            .map(Number);
        } catch {
          return [];
        }
      };
      const pid = list(driver.pid).length ? app.appPid() : null;
      return pid ? [pid, ...list(pid)] : [];
    },
    // `keep` leaves the folders for a later `launchApp({ again: app })`.
    async close({ keep = false } = {}) {
      if (closed) return;
      closed = true;
      if (run.failed) await reportOnce('the case failed');
      // The app ends with its session, but its WebKit processes end a moment later and write
      // their caches and storage under the folders on the way out: the folders are removed, or
      // opened again, only once every one of them has ended.
      const started = app.processes();
      const answered = waitsEnded()
        ? false
        : await wd('DELETE', s).then(
            () => true,
            () => false,
          );
      if (!answered && started.length && !ended(started[0])) process.kill(started[0], 'SIGTERM');
      try {
        const end = Date.now() + stopLimit(30000);
        const done = waitingOn('the app and its web processes to end');
        while (!started.every(ended) && Date.now() < end && !waitsEnded()) await new Promise((r) => setTimeout(r, 100));
        done();
        if (!started.every(ended)) {
          for (const pid of started) {
            try {
              process.kill(pid, 'SIGKILL');
            } catch {
              // gone meanwhile
            }
          }
          throw new Error(`the app and its web processes did not end: ${started.filter((p) => !ended(p))}`);
        }
      } finally {
        await stop(driver);
        await stopX(x);
        run.finish({ keep });
      }
    },
  };
  return app;
}

// A short WAV dropped on the window as the host's drop event: waits for its card and returns the
// stored card.
export async function dropSound(app, name = 'Beep', seconds = 4) {
  const file = join(app.root, `${name}.wav`);
  writeFileSync(file, wav(seconds));
  await app.exec('window.__quibbet.__event("drag-drop", { type: "drop", paths: [arguments[0]] })', file);
  await until('the card', () => app.find(`button[aria-label="Play ${name}"]`));
  return (await app.invoke('get_library')).find((c) => c.name === name);
}

// The editor of a card on the board, opened from its Edit button.
export async function openEditor(app, card) {
  await app.exec(
    'document.querySelector(\'li[data-card="\' + arguments[0] + \'"] button[aria-label="Edit"]\').click()',
    card.id,
  );
  await until('the editor', () => app.find('.modal .editor'));
}

// The settings window opened at a tab and made the current one; returns both window handles.
export async function openSettings(app, tab) {
  const [main] = await app.windows();
  await app.invoke('open_settings', { tab });
  const win = await until('the settings window', async () => (await app.windows()).find((h) => h !== main));
  await app.switchTo(win);
  return { main, win };
}
