// The real application under a private X server and session bus, driven over WebKit's
// WebDriver: each test gets its own display, bus, folders and local-server port, and everything
// it started is stopped and waited for, as whole process groups, before its folders go. The
// watchdog (../web/lib/watchdog.mjs) watches each test's run: a case still waiting near the
// entry's end fails naming its step, with the app's log, the programs' output and backtraces, and
// the folder of a failed case is kept under the build's artefacts/.
import { spawn, execFile, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, existsSync, writeFileSync, readFileSync, readdirSync, realpathSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import net from "node:net";
import { freePort } from "../web/lib/ports.mjs";
import { DRIVER_UP_MS, driverUp, startSession } from "../web/lib/session.mjs";
import { fetchSignal, limit, pollUntil, stopLimit, waitingOn, waitsEnded, whenWaitsEnd } from "../web/lib/time.mjs";
import { socketFile, sweepX } from "../web/lib/procs.mjs";
import { descendants, report, watch } from "../web/lib/watchdog.mjs";

export const exe = process.env.QUIBBET_EXE;
export const have = (cmd) => { try { execFileSync("sh", ["-c", `command -v ${cmd}`]); return true; } catch { return false; } };
export const skip = !exe || !have("Xvfb") || !have("WebKitWebDriver") || !have("xdotool") || !have("dbus-daemon");

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const exitedEarly = (p) => p.exitCode !== null || p.signalCode !== null;

// Polls `fn` until it returns something truthy. A process of `procs` that ends meanwhile fails
// the wait at once, with what it printed.
export async function until(what, fn, { ms = 20000, procs = [] } = {}) {
  return pollUntil(what, async () => {
    const dead = procs.find(exitedEarly);
    if (dead) throw new Error(`${dead.name} ended (${dead.exitCode ?? dead.signalCode}) while waiting for ${what}\n${dead.output ?? ""}`);
    return fn();
  }, { ms, every: 50 });
}
export { freePort };

// Whether a process of group `pgid` is still running (zombies left to a reaper that never comes
// count as gone: they hold no files).
export const groupRuns = (pgid) => groupMembers(pgid).length > 0;
export function groupMembers(pgid) {
  const members = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try { stat = readFileSync(`/proc/${name}/stat`, "utf8"); } catch { continue; }
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(pgrp) === pgid && state !== "Z" && state !== "X") members.push(`${name} ${stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"))} ${state}`);
  }
  return members;
}

// The app's processes among `pids` and below them (a wrapper that became the app included),
// and the WebKit processes each started: what a stall's backtraces are taken of.
const appExes = [process.env.QUIBBET_EXE, process.env.QUIBBET_APP_EXE].filter(Boolean).flatMap((e) => {
  try { return [realpathSync(e)]; } catch { return []; }
});
export function appProcesses(pids) {
  const all = pids.flatMap((pid) => {
    let exe = null;
    try { exe = realpathSync(`/proc/${pid}/exe`); } catch { /* gone */ }
    return [{ pid, name: "", exe }, ...descendants(pid)];
  });
  const apps = all.filter((p) => p.exe && appExes.includes(p.exe));
  return apps.flatMap((a) => [{ ...a, name: a.name || "quibbet" },
                              ...descendants(a.pid).filter((d) => d.name.startsWith("WebKit"))]);
}

// Starts a program in a process group of its own, so it and everything it starts (WebKit's
// processes, a driven app) can be stopped and waited for together.
export function launch(name, cmd, args, env, stdio = ["ignore", "pipe", "pipe"]) {
  const p = spawn(cmd, args, { env, stdio, detached: true });
  p.name = name;
  p.output = "";
  p.stdout?.on("data", (d) => (p.output += d));
  p.stderr?.on("data", (d) => (p.output += d));
  p.exited = new Promise((r) => p.on("exit", (code, signal) => r(code ?? signal)));
  return p;
}

// A process's start time (clock ticks since boot): a PID seen again later is the same process
// only with the same start time. Null once it is gone or a zombie.
function started(pid) {
  let stat;
  try { stat = readFileSync(`/proc/${pid}/stat`, "utf8"); } catch { return null; }
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return /^[ZX]$/.test(fields[0]) ? null : fields[19];
}

// Ends the process `pid` (not a child of ours: one a case's program started) on SIGTERM, on
// SIGKILL after the limit, and waits until it is gone.
export async function endPid(pid, was = started(pid)) {
  if (was === null) return;
  const alive = () => started(pid) === was;
  const done = waitingOn(`process ${pid} to end`);
  try {
    for (const [signal, ms] of [["SIGTERM", 5000], ["SIGKILL", 15000]]) {
      if (!alive()) return;
      try { process.kill(pid, signal); } catch { return; }
      const end = Date.now() + stopLimit(ms);
      while (alive() && Date.now() < end) await sleep(20);
    }
    if (alive()) throw new Error(`process ${pid} did not end on SIGKILL`);
  } finally {
    done();
  }
}

// Asks the group's leader to quit, then waits for the whole group; what is still running after
// the limit is killed. What the group had started in groups of its own is ended too, once the
// group has: nothing a case started outlives it.
// Once the watchdog has reported, what is left is killed at once: the evidence is taken, and the
// case must still end, by name, inside the entry.
export async function stopGroup(p, signal = "SIGTERM") {
  const below = descendants(p.pid).filter((d) => d.group !== p.pid).map((d) => ({ pid: d.pid, was: started(d.pid) }));
  try {
    return await stopOwnGroup(p, signal);
  } finally {
    for (const d of below) await endPid(d.pid, d.was).catch(() => {});
  }
}
// SIGKILL goes to the whole group at once; another signal to the leader, which ends its own,
// and to the rest of the group once the leader has gone: nobody else would tell them, and
// waiting out the limit on them cost a restart minutes on a loaded machine.
async function stopOwnGroup(p, signal) {
  const toGroup = () => { try { process.kill(-p.pid, signal); } catch { /* gone meanwhile */ } };
  if (signal === "SIGKILL") toGroup();
  else if (!exitedEarly(p)) p.kill(signal);
  const end = Date.now() + stopLimit(15000);
  const done = waitingOn(`${p.name} (${p.pid}) to end on ${signal}`);
  let told = signal === "SIGKILL";
  while ((!exitedEarly(p) || groupRuns(p.pid)) && Date.now() < end && !waitsEnded()) {
    if (!told && exitedEarly(p)) { told = true; toGroup(); }
    await Promise.race([p.exited, sleep(20)]);
  }
  done();
  if (groupRuns(p.pid) || !exitedEarly(p)) {
    const killed = waitingOn(`${p.name} (${p.pid}) and its group to end on SIGKILL`);
    try { process.kill(-p.pid, "SIGKILL"); } catch { /* gone meanwhile */ }
    const last = Date.now() + stopLimit(waitsEnded() ? 1000 : 15000);
    const bounded = (step) => Promise.race([step, sleep(Math.max(0, last - Date.now())), whenWaitsEnd()]);
    await bounded(p.exited);
    const gone = (async () => { while (groupRuns(p.pid) && Date.now() < last) await sleep(20); })();
    await bounded(gone);
    killed();
    const left = groupRuns(p.pid) ? `; still running in its group: ${groupMembers(p.pid).join(", ")}` : "";
    throw new Error(`${p.name} did not end on ${signal}${left}`);
  }
  return p.exitCode ?? p.signalCode;
}

// A private X server on a display number it picks itself, ready once its socket accepts a
// connection. -noreset: by default the server resets when its last client leaves (an app that
// quit) and refuses the clients that connect meanwhile (the next app). `owned` takes it at once,
// so that a server that never gets ready is still in the report and still stopped; should it
// end killed, what it left of its display is removed.
export async function startXvfb(owned = []) {
  const x = launch("Xvfb", "Xvfb", ["-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "1600x1000x24"], process.env,
                   ["ignore", "ignore", "pipe", "pipe"]);
  owned.push(x);
  let sockets = [];
  x.exited.then(() => sweepX(x.pid, sockets));
  let number = "";
  x.stdio[3].on("data", (d) => (number += d));
  const n = await until("the X server's display number", () => /^\d+\n/.test(number) && number.trim(), { procs: [x] });
  x.name = `Xvfb :${n}`;
  // On its socket file, or as X clients connect (its abstract socket first): a server that tried
  // the same display at the same moment, and moved on, may have replaced the file.
  await until(`the X server :${n} to accept connections`, () => new Promise((resolve) => {
    const c = net.connect(`/tmp/.X11-unix/X${n}`);
    c.on("connect", () => { c.destroy(); resolve(true); });
    c.on("error", () => execFile("xdotool", ["getdisplaygeometry"], { env: { ...process.env, DISPLAY: `:${n}` }, timeout: 5000 },
                                 (error) => resolve(!error)));
  }), { procs: [x] });
  // It answered there: the socket file is its own.
  sockets = [socketFile(`/tmp/.X11-unix/X${n}`)];
  x.display = `:${n}`;
  return x;
}

// A private session bus, so nothing is started on the display's behalf that outlives the test.
export async function startBus(root) {
  const bus = launch("dbus-daemon", "dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1",
    `--address=unix:path=${join(root, "bus")}`], process.env);
  bus.address = (await until("the session bus address", () => /\n/.test(bus.output) && bus.output.split("\n")[0], { procs: [bus] }));
  return bus;
}

// Everything one test needs: its own X server and session bus, folders, and the programs it
// starts, all stopped and waited for (in that order, folders last) when the test ends.
export async function desktop(t) {
  const root = mkdtempSync(join(tmpdir(), "qb-app-"));
  const owned = [];
  const logs = [];
  let boxes = 0;
  const run = watch({
    folder: root,
    logs: () => logs,
    programs: () => owned,
    apps: () => appProcesses(owned.filter((p) => !exitedEarly(p)).map((p) => p.pid)),
    // The X server on SIGTERM, which it ends on removing its display's socket and lock.
    stop: () => { for (const p of owned) { try { process.kill(-p.pid, p.name.startsWith("Xvfb") ? "SIGTERM" : "SIGKILL"); } catch { /* gone */ } } },
  });
  t.after(async () => {
    if (!t.passed) run.failed = true;
    // Told before anything is stopped: a hung app is backtraced where it hangs.
    if (run.failed && !run.reported) console.error(await report(run, { why: `"${t.name}" failed` }));
    for (const p of owned.reverse()) await stopGroup(p).catch(() => {});
    run.finish();
  });
  const xvfb = await startXvfb(owned);
  const bus = await startBus(root);
  owned.push(bus);
  const base = {
    ...process.env, DISPLAY: xvfb.display, DBUS_SESSION_BUS_ADDRESS: bus.address,
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1", WEBKIT_DISABLE_COMPOSITING_MODE: "1", NO_AT_BRIDGE: "1", GDK_BACKEND: "x11",
  };
  return {
    // A home of its own whose settings put the local server on a port of its own, with any
    // further `settings` and `files` (paths in the data folder); `fresh`, none of the app's
    // folders yet (its server then tries the usual port).
    async sandbox({ fresh = false, settings = {}, files = {} } = {}) {
      const home = join(root, `home${++boxes}`);
      const data = join(home, "data", "app.quibbet.desktop");
      const port = fresh ? null : await freePort();
      mkdirSync(fresh ? home : data, { recursive: true });
      if (!fresh) writeFileSync(join(data, "settings.json"), JSON.stringify({ overlayPort: port, ...settings }));
      for (const [name, bytes] of Object.entries(files)) {
        mkdirSync(dirname(join(data, name)), { recursive: true });
        writeFileSync(join(data, name), bytes);
      }
      const log = join(home, "state", "app.quibbet.desktop", "logs", "quibbet.log");
      logs.push(log);
      return {
        root: home, data, port, log,
        env: { ...base, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_STATE_HOME: join(home, "state"),
               XDG_CONFIG_HOME: join(home, "config"), XDG_RUNTIME_DIR: join(home, "run") },
      };
    },
    // A private PulseAudio daemon with one null sink as the default output; its address goes
    // into PULSE_SERVER of the sandboxes made afterwards. Start it before the apps: it stops after them.
    async pulse() {
      const dir = join(root, "pulse");
      mkdirSync(join(dir, "run"), { recursive: true, mode: 0o700 });
      const socket = join(dir, "native");
      const e = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: join(dir, "run"), XDG_CONFIG_HOME: join(dir, "config") };
      const daemon = this.start("pulseaudio", "pulseaudio", ["-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
        "--use-pid-file=no", "--disable-shm=yes", `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`], e);
      const address = `unix:${socket}`;
      const pactl = (...args) => execFileSync("pactl", [`--server=${address}`, ...args], { env: e }).toString();
      await until("the sound server", () => { try { return existsSync(socket) && pactl("info"); } catch { return false; } },
                  { procs: [daemon] });
      pactl("load-module", "module-null-sink", "sink_name=speakers");
      pactl("set-default-sink", "speakers");
      base.PULSE_SERVER = address;
      return { address, socket, pactl, pid: daemon.pid };
    },
    start(name, cmd, args, e, stdio) {
      const p = launch(name, cmd, args, e, stdio);
      owned.push(p);
      return p;
    },
    app(args, box) { return this.start("quibbet", exe, args, box.env); },
  };
}

// Visible windows of that name; null while the search itself fails (a window went meanwhile).
export function windows(e, name) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", name], { env: e }).toString().trim().split("\n").filter(Boolean);
  } catch (err) {
    return err.status === 1 && !String(err.stderr).trim() ? [] : null;
  }
}
export const logHas = (box, text) => existsSync(box.log) && readFileSync(box.log, "utf8").includes(text);

// Drives the app's window over WebDriver: `run` executes an async script, `invoke` a command.
// `driverUpMs`: how long a driver may take to answer at all (a test of the harness shortens it).
export async function driveApp(desk, box, binary = exe, { driverUpMs = DRIVER_UP_MS } = {}) {
  let base;
  // A driver on a port of its own, once it answers; one that ends at once lost its port to
  // another suite meanwhile, and is started again on another. One that lives but does not answer
  // within DRIVER_UP_MS (not grown by the time factor: an idle driver answers at once) is ended
  // and replaced on a new port, once.
  const startDriver = async () => {
    let silent = 0;
    for (let attempt = 1; ; attempt++) {
      const port = await freePort();
      const proc = desk.start("WebKitWebDriver", "WebKitWebDriver", [`--port=${port}`], box.env);
      base = `http://127.0.0.1:${port}`;
      const up = await driverUp(proc, base, driverUpMs);
      if (up === "up") return { proc, base };
      if (up === "silent") {
        proc.name = `WebKitWebDriver that never answered (${proc.pid})`;
        await stopGroup(proc, "SIGKILL").catch(() => {});
        if (++silent > 1) throw new Error(`WebKitWebDriver did not answer on its port twice within ${driverUpMs / 1000} s: ${proc.output}`);
      }
      if (attempt === 3) throw new Error(`WebKitWebDriver did not start: ${proc.output}`);
    }
  };
  // A start given up: the driver's group (its app and their WebKit processes) ends; its output
  // stays in the report under its new name.
  const discard = async (proc) => {
    proc.name = `WebKitWebDriver of the start given up (${proc.pid})`;
    await stopGroup(proc, "SIGKILL").catch(() => {});
  };
  // A stuck driver call fails the test, naming the call, instead of hanging it past the entry's
  // own timeout with nothing printed; `ms` is what an idle machine needs, scaled once here.
  const wd = async (method, path, body, ms = 30000) => {
    const done = waitingOn(`WebDriver ${method} ${path}`);
    try {
      const r = await fetch(base + path, { method, headers: { "content-type": "application/json" }, body: body && JSON.stringify(body),
                                           signal: fetchSignal(limit(ms)) });
      return await r.json();
    } catch (failure) {
      const why = waitsEnded() ? `${waitsEnded()} (the watchdog's report is above)` : `${failure?.name ?? ""} ${failure?.message ?? failure}`;
      throw new Error(`WebDriver ${method} ${path}: ${why}`, { cause: failure });
    } finally {
      done();
    }
  };
  // The session's start is the app's start.
  const { proc: driver, id, starts } = await startSession({
    startDriver, discard, folder: box.root,
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
  });
  const run = async (script) => (await wd("POST", `/session/${id}/execute/async`, { script, args: [] })).value;
  const invoke = (cmd, args) => run(`const done = arguments[arguments.length - 1];
    const go = () => window.__quibbet.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).then((v) => done({ ok: v }), (e) => done({ err: e }));
    // Waits for the bridge itself: DOMContentLoaded may have fired before this script ran.
    const ready = () => (window.__quibbet ? go() : setTimeout(ready, 20));
    ready();`);
  // The answer as the page holds it, written back to text in the page: key order survives.
  const invokeText = (cmd, args) => run(`const done = arguments[arguments.length - 1];
    window.__quibbet.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).then((v) => done(JSON.stringify(v)), (e) => done("error " + e));`);
  // Posts `text` in place of the bridge's own message for one call ("$ID" becomes the call's id),
  // so the answer still settles that call's promise.
  const post = (text) => run(`const done = arguments[arguments.length - 1];
    const h = window.webkit.messageHandlers.quibbet;
    const real = h.postMessage;
    h.postMessage = (m) => { h.postMessage = real; real.call(h, ${JSON.stringify(text)}.replace("$ID", JSON.parse(m).id)); };
    window.__quibbet.invoke("unused", {}).then((v) => done({ ok: v }), (e) => done({ err: e }));`);
  // Ending the session closes the app; the driver, its app and their WebKit processes are one
  // process group, waited for as a whole.
  const close = async () => {
    await wd("DELETE", `/session/${id}`);
    await stopGroup(driver);
  };
  // The session's windows, and the one its scripts run in.
  const handles = async () => (await wd("GET", `/session/${id}/window/handles`)).value;
  const current = async () => (await wd("GET", `/session/${id}/window`)).value;
  const switchTo = (handle) => wd("POST", `/session/${id}/window`, { handle });
  return { run, invoke, invokeText, post, close, handles, current, switchTo, starts };
}
