// Screens of the built front end (ui/dist) in headless Chromium, over a fake desktop bridge that
// keeps a small library, settings and status and answers the commands the screens send.
import { chromium } from 'playwright-core';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { CHROMIUM } from '../../../tests/web/lib/chromium.mjs';

export { CHROMIUM };

const here = fileURLToPath(new URL('.', import.meta.url));
export const DIST = resolve(here, '../../dist');
// Outside ctest only: an entry checks both before it runs (tests/ui/CMakeLists.txt), and a suite
// skipped whole fails its entry.
export const skipScreens = !existsSync(join(DIST, 'index.html'))
  ? 'ui/dist missing (npm run build)'
  : !existsSync(CHROMIUM)
    ? `chromium missing (${CHROMIUM})`
    : false;

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
};

export function artefactDir() {
  const dir = process.env.QUIBBET_UI_ARTEFACTS || resolve(here, '../../../build/ui-artefacts');
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Serves ui/dist on a loopback port of its own.
export function serveDist() {
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    const file = normalize(join(DIST, path === '/' ? 'index.html' : path));
    if (!file.startsWith(DIST) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  return new Promise((ok) =>
    server.listen(0, '127.0.0.1', () =>
      ok({ url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() }),
    ),
  );
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Runs inside the page before the front end: the fake window.__quibbet.
function installFakeHost(init) {
  const state = init.state;
  const calls = [];
  const listeners = new Map();
  const batches = new Map();
  let nextListener = 1;
  let nextBatch = 1;
  const fail = {};
  const emit = (event, payload) => {
    for (const [id, h] of [...(listeners.get(event) || new Map())]) h({ event, id, payload });
  };
  const handlers = {
    get_library: () => state.items,
    get_settings: () => state.settings,
    get_status: () => state.status,
    get_activity: () => state.activity || [],
    live_status: () => state.live || null,
    save_item: ({ item }) => {
      const i = state.items.findIndex((c) => c.id === item.id);
      if (i >= 0) state.items[i] = item;
      else state.items.push(item);
      return { saved: item, hotkeyProblems: {} };
    },
    delete_items: ({ ids }) => {
      const removed = [];
      state.items.forEach((c, i) => ids.includes(c.id) && removed.push({ card: c, at: i }));
      if (!removed.length) return { batch: null, items: [], undoMs: 15000 };
      state.items = state.items.filter((c) => !ids.includes(c.id));
      const batch = `b${nextBatch++}`;
      batches.set(batch, { removed, when: Date.now() });
      return { batch, items: removed.map((r) => r.card), undoMs: 15000 };
    },
    restore_items: ({ batch }) => {
      const b = batches.get(batch);
      if (!b || Date.now() - b.when >= 15000) throw 'UNDO_EXPIRED';
      batches.delete(batch);
      for (const r of b.removed) state.items.splice(r.at, 0, r.card);
      return { items: b.removed.map((r) => r.card) };
    },
    reorder_items: ({ ids }) => {
      state.items = ids.map((id) => state.items.find((c) => c.id === id));
      return state.items;
    },
    play_item: () => state.playOutcome || 'played',
    import_files: ({ paths }) => {
      const items = paths.map((p, i) => ({
        id: `new${i}`,
        name: p
          .split('/')
          .pop()
          .replace(/\.[^.]*$/, ''),
        emoji: '🔊',
        color: 'mint',
        tags: [],
      }));
      state.items.push(...items);
      return { items, errors: [] };
    },
    save_settings: ({ settings }) => {
      state.settings = settings;
      return { saved: settings, hotkeyProblems: {} };
    },
  };
  const host = {
    label: init.label || 'main',
    invoke(cmd, args) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      if (cmd in fail) return Promise.reject(fail[cmd]);
      try {
        const h = handlers[cmd];
        // Fixed answers a test puts in the state for commands without a handler of their own.
        const fixed = state.answers && cmd in state.answers ? state.answers[cmd] : null;
        return Promise.resolve(h ? h(args || {}) : fixed);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, handler) {
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return Promise.resolve(() => listeners.get(event).delete(id));
    },
  };
  window.__fake = { state, calls, fail, emit };
  Object.defineProperty(window, '__quibbet', { value: host });
}

export const card = (id, name, extra = {}) => ({
  id,
  name,
  emoji: '🎉',
  color: 'yellow',
  tags: [],
  favorite: false,
  hotkey: null,
  triggers: [],
  ...extra,
});
// A whole card with a 2.4 s sound and nothing else; `sound` changes members of its sound.
export const soundCard = (id, name, extra = {}, sound = {}) =>
  card(id, name, {
    sound: { file: 'horn.mp3', volume: 0.8, gainDb: 0, startMs: 0, endMs: null, durationMs: 2400, ...sound },
    visual: null,
    text: null,
    cooldownSecs: 0,
    userCooldownSecs: 0,
    license: null,
    tts: null,
    obsActions: [],
    ...extra,
  });

export function baseState(over = {}) {
  return {
    items: [],
    settings: {
      language: 'en',
      onboarded: true,
      streamApp: 'other',
      audio: { stream: 'overlay', monitor: true, streamDevice: '' },
      tipsEnabled: false,
    },
    status: {
      overlayClients: 1,
      serverBase: 'http://127.0.0.1:9',
      playing: [],
      queueLen: 0,
      hotkeyErrors: {},
      audio: { outputs: [], inputs: [], missing: [] },
      paused: false,
      obs: { state: 'off', detail: '' },
    },
    activity: [],
    ...over,
  };
}

// The tip session of a streamer signed in to the tip service, playing the tips on this computer;
// `over` changes its members.
export const tipSession = (over = {}) => ({
  state: 'online',
  session: null,
  player: 'this',
  playerName: null,
  queued: 0,
  held: [],
  failed: [],
  lastError: null,
  ...over,
});

// That streamer's record on the tip service: payouts in euros, the card `a` on the tip menu at 3.00.
export const tipStreamer = (over = {}) => ({
  slug: 'ann',
  connect: { status: 'active', chargesEnabled: true, currency: 'eur' },
  menu: { version: 1, count: 1, items: [{ id: 'a', kind: 'meme', name: 'Airhorn', price: 300, enabled: true }] },
  settings: { language: 'en', messages: 'auto', moderationLevel: 'medium', widgets: {} },
  ...over,
});

// The whole state of that streamer, tips on and played here, with one setup, "Main", chosen, which
// sells every menu entry; the back end answers the streamer record and an empty stream history.
// `settings`, `live` and `answers` change members of the settings, the tip session and the answers.
export function streamerState({ items = [card('a', 'Airhorn')], settings = {}, live = {}, answers = {} } = {}) {
  const state = baseState({ items });
  Object.assign(state.settings, {
    tipsEnabled: true,
    tips: { trunePlayer: true },
    streamPresets: [
      { id: 'p1', name: 'Main', title: '', items: null, goal: null, moderation: null, approveMessages: null },
    ],
    streamPresetSelected: 'p1',
    ...settings,
  });
  state.live = tipSession(live);
  state.answers = { streamer_get: tipStreamer(), streams: { streams: [], next: null }, ...answers };
  return state;
}

// Waits for the animations that end (a dialog's pop-in) to end: mid-way a box is still scaled.
export const animationsDone = (page) =>
  page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished),
    ),
  );

// More than one frame of the fake clock.
const FRAME_MS = 20;

// Opens the front end on a fake host; `clock` installs Playwright's fake clock, standing still
// until a test moves it, so toasts and guards do not run out on a slow machine.
export async function openApp(
  browser,
  base,
  { state = baseState(), query = '', clock = false, fail = {}, viewport = { width: 1240, height: 820 }, init } = {},
) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // Pausing at a time ahead of now installs the fake clock already stopped.
  if (clock) await page.clock.pauseAt(new Date('2030-01-01T00:00:00Z'));
  await page.addInitScript(installFakeHost, { state });
  if (Object.keys(fail).length) await page.addInitScript((f) => Object.assign(window.__fake.fail, f), fail);
  // A probe of the test's own, in the page before the front end.
  if (init) await page.addInitScript(init);
  await page.goto(`${base}/index.html${query}`);
  // The faces swap in when they arrive, which can shift the layout under a test that measures it
  // (a busy machine lets a card move by a pixel after a menu was placed): have them all first.
  await page.evaluate(() => Promise.all([...document.fonts].map((f) => f.load())));
  return {
    page,
    errors,
    close: () => context.close(),
    calls: (cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.cmd === c), cmd),
    fakeState: () => page.evaluate(() => window.__fake.state),
    // Status and activity are applied on the next frame, which a stopped clock gives only when moved.
    emit: async (event, payload) => {
      await page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
      if (clock) await page.clock.runFor(FRAME_MS);
    },
  };
}

// One browser and one server for a test file, closed when it ends.
export function useScreens({ before, after }) {
  const shared = {};
  before(async () => {
    if (skipScreens) return;
    shared.server = await serveDist();
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    shared.server?.close();
  });
  return shared;
}

// Files dragged over the window, as the page sees a drag from the file manager: the drop overlay
// shows; the host then hands the paths over with its own drop event (emit 'drag-drop').
export const dragFilesOver = (page) =>
  page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['x'], 'a.wav'));
    window.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt }));
  });
