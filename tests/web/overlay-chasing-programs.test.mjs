// A freshly loaded overlay page against programs on this machine that chase its places: sockets
// that hold every overlay place and open one more every 0.3 s, sockets that reopen the moment
// they are cut, play keys of sockets that have closed spent on media they never read, and
// connections that hold the connection cap saying nothing, held or reopening. With each running,
// the page that just loaded connects, keeps its place and shows its play's picture, and the API
// answers. Every program is bounded: it stops at the end of its case.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { WebSocket } from 'ws';
import { launch } from './lib/browser.mjs';
import { until, watch } from './lib/overlay.mjs';
import { largePicture, wav } from './lib/fixtures.mjs';
import { nonReaders } from './lib/non-readers.mjs';
import { HARNESS, Harness } from './lib/harness.mjs';
import { pollUntil } from './lib/time.mjs';

const skip = !HARNESS && 'QUIBBET_OVERLAY_HARNESS is not set';
const MAX_PAGES = 64; // the server's overlay places (`max_overlay_clients`)
const TRIES = 5; // fresh loads of the page per program

const picture = () => {
  const img = document.querySelector('#layers .slot:not(.pending) img.media');
  return img && img.complete && img.naturalWidth > 0 && img.src;
};

let browser;
let harness;
before(async () => {
  if (skip) return;
  browser = await launch();
  harness = await new Harness().start({
    'beep.wav': wav(0.3),
    'pic.svg': largePicture(24),
  });
});
after(async () => {
  await harness?.stop();
  await browser?.close();
});

// Answers a play as a page does, at once: played, then ended.
function answer(ws, msg) {
  ws.send(
    JSON.stringify({
      type: 'played',
      playId: msg.playId,
      audio: 'ok',
      obs: false,
    }),
  );
  ws.send(JSON.stringify({ type: 'ended', playId: msg.playId }));
}

// One overlay socket; `hello` makes it say hello, `onPlay` sees each play it is sent. Resolves
// once it has its tip link, or with null when it is refused or cut first.
function openSocket(port, { hello = false, onPlay = () => {} } = {}) {
  return new Promise((resolve) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
    ws.on('error', () => {});
    ws.on('close', () => resolve(null));
    ws.once('open', () => hello && ws.send('{"type":"hello"}'));
    ws.on('message', (data) => {
      const msg = JSON.parse(String(data));
      if (msg.type === 'tipUrl') resolve(ws);
      if (msg.type === 'play') onPlay(ws, msg);
    });
  });
}

// Loads a fresh page, waits for its stage, plays, and sees the picture; the API's status is
// asked meanwhile. Gives how long the picture and the status took, for the log.
async function freshPagePlays(t) {
  const origin = `http://127.0.0.1:${harness.port}`;
  const page = await browser.context.newPage();
  t.after(() => page.close());
  // The badge tells the page's socket open (debug=1): a page refused a place retries on its own.
  await page.goto(`${origin}/overlay?debug=1`);
  await until(page, () => document.getElementById('badge').classList.contains('state-open'), undefined, {
    timeout: 20000,
  });
  const showing = await watch(page, picture);
  const asked = performance.now();
  const res = await fetch(`${origin}/api/play/airhorn-1`);
  assert.deepEqual(await res.json(), { outcome: 'played' });
  const [{ value: shown }] = await showing.seen();
  const played = performance.now() - asked;
  assert.match(shown, /\/media\/pic\.svg$/);
  const statusAsked = performance.now();
  assert.equal((await fetch(`${origin}/api/status`)).status, 200);
  const status = performance.now() - statusAsked;
  await page.close();
  return { played, status };
}

// The app's processor time so far, in seconds (user and system), from /proc.
function cpuSeconds() {
  const fields = fs.readFileSync(`/proc/${harness.proc.pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100; // USER_HZ
}

// The tries under one program, with the app's share of a core meanwhile told for the log.
async function triesUnder(t, name) {
  const cpu = cpuSeconds();
  const from = performance.now();
  for (let i = 0; i < TRIES; i++) {
    const { played, status } = await freshPagePlays(t);
    t.diagnostic(
      `${name}, try ${i + 1}: picture ${played.toFixed(0)} ms after the play, status ${status.toFixed(0)} ms`,
    );
  }
  const share = (cpuSeconds() - cpu) / ((performance.now() - from) / 1000);
  t.diagnostic(`${name}: the app used ${(share * 100).toFixed(1)} % of a core`);
}

test('63 sockets that answered a play and one new socket every 0.3 s', { skip }, async (t) => {
  const port = harness.port;
  const held = [];
  // Each answers the first play it is sent, and no later one.
  const answerOnce = (ws, msg) => {
    if (!ws.answered) answer(ws, msg);
    ws.answered = true;
  };
  t.after(() => held.forEach((s) => s?.terminate()));

  for (let i = 0; i < MAX_PAGES - 1; i++) held.push(await openSocket(port, { hello: true, onPlay: answerOnce }));
  assert.deepEqual(await (await fetch(`http://127.0.0.1:${port}/api/play/airhorn-1`)).json(), { outcome: 'played' });
  let running = true;
  const chasing = (async () => {
    while (running) {
      const ws = await openSocket(port);
      held.push(ws);
      if (!running) ws?.terminate(); // opened as the case ended
      await new Promise((r) => setTimeout(r, 300));
    }
  })();
  t.after(async () => {
    running = false;
    await chasing;
  });
  await triesUnder(t, 'chasing every 0.3 s');
});

test('64 sockets that never answer and reopen the moment they are cut', { skip }, async (t) => {
  const port = harness.port;
  let running = true;
  let reopened = 0;
  const live = new Set();
  const hold = async () => {
    while (running && reopened < 200_000) {
      const ws = await openSocket(port);
      if (!ws) {
        reopened++;
        continue;
      }
      if (!running) {
        ws.terminate(); // opened as the case ended
        break;
      }
      live.add(ws);
      await new Promise((r) => ws.once('close', r));
      live.delete(ws);
      reopened++;
    }
  };
  const holders = Array.from({ length: MAX_PAGES }, hold);
  t.after(async () => {
    running = false;
    live.forEach((s) => s.terminate());
    await Promise.all(holders);
  });
  await pollUntil('64 sockets held', () => live.size === MAX_PAGES);
  await triesUnder(t, 'reopening when cut');
  t.diagnostic(`the program reopened ${reopened} times`);
});

test('120 play keys of closed sockets spent on a picture they never read', { skip }, async (t) => {
  const port = harness.port;
  const keys = [];
  for (let round = 0; round < 2; round++) {
    const sockets = [];
    for (let i = 0; i < 60; i++)
      sockets.push(
        await openSocket(port, {
          hello: true,
          onPlay: (ws, msg) => {
            keys.push(msg.mediaKey);
            answer(ws, msg);
          },
        }),
      );
    assert.deepEqual(await (await fetch(`http://127.0.0.1:${port}/api/play/airhorn-1`)).json(), { outcome: 'played' });
    await pollUntil('every socket sent the play', () => keys.length === 60 * (round + 1));
    sockets.forEach((s) => s.terminate());
  }
  // Each key four times, as many places as one page may take in the lane: a key of a socket that
  // has gone is spent, and each request is closed at once, unanswered; the page loads while the
  // program is still at it.
  const flood = { sockets: [], answered: 0, ended: 0 };
  t.after(() => flood.sockets.forEach((s) => s.destroy()));
  for (const key of keys) nonReaders(port, '/media/pic.svg', 4, [`Cookie: qbplay=${key}`], flood);
  const total = keys.length * 4;
  await pollUntil(
    () => `${flood.ended} of ${total} flood requests closed`,
    () => flood.ended >= total / 2,
  );
  await triesUnder(t, 'dead keys');
  assert.equal(flood.answered, 0);
});

// Connections that send nothing: `count` of them, each reopened when the server closes it while
// `reopen` holds. Stops with the case.
function silentConnections(t, port, count, reopen) {
  let running = true;
  const state = { open: 0, reopened: 0 };
  const sockets = new Set();
  const one = () => {
    if (!running) return;
    const s = net.connect({ port, host: '127.0.0.1' });
    sockets.add(s);
    s.on('connect', () => state.open++);
    s.on('error', () => {});
    s.on('close', () => {
      sockets.delete(s);
      state.open = Math.max(0, state.open - 1);
      if (reopen && running && state.reopened < 1_000_000) {
        state.reopened++;
        setImmediate(one);
      }
    });
  };
  for (let i = 0; i < count; i++) one();
  t.after(() => {
    running = false;
    sockets.forEach((s) => s.destroy());
  });
  return state;
}

for (const [count, reopen] of [
  [1100, false],
  [2500, true],
]) {
  test(`${count} connections that say nothing${reopen ? ', reopened when closed' : ''}`, { skip }, async (t) => {
    const state = silentConnections(t, harness.port, count, reopen);
    await pollUntil('the connections made', () => state.open >= Math.min(count, 1000));
    await triesUnder(t, `${count} silent`);
    if (reopen) t.diagnostic(`reopened ${state.reopened} times`);
  });
}
