// The window harness itself, where the machine's other suites get in its way: the app's start
// over WebDriver when another program takes the port the driver handed the app's remote
// inspector (started again at once with a new driver, on the folders as they were, instead of
// waiting for an answer that never comes), a driver that takes its port but never answers
// (ended and replaced on a new port), and an X server ended by force, which must leave no stale
// display behind for the next one.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { skip, exe, desktop, driveApp, endPid, startXvfb, stopGroup, until } from "./harness.mjs";

// Starts the app, the first time only after holding the inspector's port itself (the driver
// names it in WEBKIT_INSPECTOR_SERVER) and changing the data folder, as a first start may. The
// port's holder takes none of the driver's pipes and leaves its PID for the case to end it: the
// driver may start the app outside its own process group.
const holdingStart = (marks) => `#!/bin/sh
if [ ! -e "${marks}/held" ]; then
  : > "${marks}/held"
  : > "$QB_DATA/changed by the first start"
  "${process.execPath}" -e 'const [h, p] = process.argv[1].split(":");
    require("net").createServer().listen(Number(p), h, () => console.log("held"));' "$WEBKIT_INSPECTOR_SERVER" \\
    < /dev/null > "${marks}/ready" 2> /dev/null &
  echo $! > "${marks}/holder"
  tries=0
  until [ -s "${marks}/ready" ] || [ $tries -ge 400 ]; do sleep 0.05; tries=$((tries + 1)); done
fi
exec "${exe}" "$@"
`;

test("a start whose inspector port was taken is started again at once, on the folders as they were", { skip }, async (t) => {
  const marks = mkdtempSync(join(tmpdir(), "qb-held-start-"));
  t.after(async () => {
    const holder = Number(existsSync(join(marks, "holder")) && readFileSync(join(marks, "holder"), "utf8"));
    if (holder > 0) await endPid(holder);
    rmSync(marks, { recursive: true, force: true });
  });
  const desk = await desktop(t);
  const box = await desk.sandbox();
  box.env.QB_DATA = box.data;
  const binary = join(marks, "quibbet-held");
  writeFileSync(binary, holdingStart(marks));
  chmodSync(binary, 0o755);

  const { run, close, starts } = await driveApp(desk, box, binary);
  assert.ok(existsSync(join(marks, "held")), "the first start never ran");
  assert.equal(starts.length, 1, JSON.stringify(starts));
  assert.match(starts[0], /inspector port was taken: Failed to start remote inspector server/);
  assert.equal(existsSync(join(box.data, "changed by the first start")), false, "the second start met the first one's changes");
  assert.equal(await run("arguments[0](window.__quibbet.label)"), "main");
  await close();
});

// A driver that takes its port but never answers, the first time only; the real one after.
const silentDriver = (marks) => `#!/bin/sh
if [ ! -e "${marks}/silent" ]; then
  echo $$ > "${marks}/silent"
  port=$(echo "$@" | sed -n 's/.*--port=\\([0-9]*\\).*/\\1/p')
  exec "${process.execPath}" -e 'require("net").createServer(() => {}).listen(Number(process.argv[1]), "127.0.0.1")' "$port"
fi
exec "${realDriver}" "$@"
`;
const realDriver = execFileSync("sh", ["-c", "command -v WebKitWebDriver"]).toString().trim();

test("a driver that never answers is ended and replaced on a new port", { skip }, async (t) => {
  const marks = mkdtempSync(join(tmpdir(), "qb-silent-driver-"));
  t.after(() => rmSync(marks, { recursive: true, force: true }));
  writeFileSync(join(marks, "WebKitWebDriver"), silentDriver(marks));
  chmodSync(join(marks, "WebKitWebDriver"), 0o755);
  const desk = await desktop(t);
  const box = await desk.sandbox();
  box.env.PATH = `${marks}:${box.env.PATH}`;
  const { run, close } = await driveApp(desk, box, exe, { driverUpMs: 3000 });
  const silent = Number(readFileSync(join(marks, "silent"), "utf8"));
  assert.ok(silent > 0, "the silent driver never ran");
  assert.equal(existsSync(`/proc/${silent}`) && !/^[ZX]/.test(readFileSync(`/proc/${silent}/stat`, "utf8").split(") ")[1]), false,
               "the silent driver still runs");
  assert.equal(await run("arguments[0](window.__quibbet.label)"), "main");
  await close();
});

test("an X server ended by force leaves no socket or lock of its display", { skip }, async (t) => {
  const owned = [];
  t.after(() => Promise.all(owned.map((p) => stopGroup(p).catch(() => {}))));
  const x = await startXvfb(owned);
  const n = x.display.slice(1);
  const socket = `/tmp/.X11-unix/X${n}`;
  // The lock only where this server takes one.
  const files = [socket, `/tmp/.X${n}-lock`].filter((f) => existsSync(f));
  assert.ok(files.includes(socket), "the X server made no socket");
  process.kill(-x.pid, "SIGKILL");
  await x.exited;
  await until("the display's files to go", () => files.every((f) => !existsSync(f)));
});
