// A protocol-exact stand-in for the app's local server on 127.0.0.1: it serves the overlay files
// from the source tree on their real paths, serves media from memory, and speaks the overlay
// socket protocol on /ws (tipUrl on connect, stage for every hello), recording every reply. A
// message from the page past the server's limit ends the socket (1009), as the server ends it.
// Media lanes as the server has them: each page's copy of a play carries a fresh `mediaKey`
// naming that play's files, and only a request for one of them with that key in its "qbplay"
// cookie takes the overlay pages' lane, a few places per page; every other request, whatever its
// Referer, shares the general places, and one that finds them full is refused 503 (the server
// first waits a few seconds for a place).
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { WebSocketServer } from 'ws';
import { PAGES_DIR } from './pages.mjs';
import { limit } from './time.mjs';
import { randomBytes } from 'node:crypto';

const PAGES = {
  '/overlay': ['overlay.html', 'text/html; charset=utf-8'],
  '/overlay.js': ['overlay.js', 'text/javascript; charset=utf-8'],
  '/overlay.css': ['overlay.css', 'text/css; charset=utf-8'],
  '/text-effects.js': ['text-effects.js', 'text/javascript; charset=utf-8'],
  '/text-effects.css': ['text-effects.css', 'text/css; charset=utf-8'],
  '/qr.js': ['qr.js', 'text/javascript; charset=utf-8'],
};

// The largest message the server reads from a page (`socket_message_bytes`, server/server.hpp).
export const SOCKET_MESSAGE_BYTES = 8 * 1024;

// The server's media places (`ConnectionLimits`, server/server.hpp): the general lane's, and the
// overlay lane's for one page.
export const MEDIA_PLACES = 64;
export const PLACES_PER_PAGE = 4;

export const DEFAULT_STAGE = {
  type: 'stage', safeMargin: 0.05, avoid: [], comboEnabled: true, tipLinkMode: 'afterAlerts',
  tipLinkQr: false, credit: false, language: 'en',
};

export class FakeApp {
  constructor({ stage = DEFAULT_STAGE, tipUrl = '', port = 0 } = {}) {
    this.stage = stage;
    this.tipUrl = tipUrl;
    this.port = port;
    this.media = new Map(); // path -> { body, type, cors }
    this.mediaHits = new Map();
    this.mediaRequests = []; // { path, lane: 'overlay' | 'general', status }
    this.keys = new Map(); // live media keys -> { playId, page, files }
    this.mediaPlaces = MEDIA_PLACES;
    this.placesPerPage = PLACES_PER_PAGE;
    this.inFlight = { general: 0, pages: new Map() };
    this.replies = [];
    this.upgrades = 0;
    this.refuse = false;
    this.sockets = new Set();
    this.waiters = [];
  }

  get origin() {
    return `http://127.0.0.1:${this.port}`;
  }

  overlayUrl(query = '') {
    return `${this.origin}/overlay${query ? '?' + query : ''}`;
  }

  mediaUrl(name) {
    return `${this.origin}/media/${name}`;
  }

  addMedia(name, body, type, { cors = false } = {}) {
    this.media.set('/media/' + name, { body, type, cors });
    return this.mediaUrl(name);
  }

  async start() {
    this.server = http.createServer((req, res) => this.serve(req, res));
    this.wss = new WebSocketServer({ noServer: true, maxPayload: SOCKET_MESSAGE_BYTES });
    this.server.on('upgrade', (req, socket, head) => {
      this.upgrades++;
      const url = new URL(req.url, this.origin);
      if (this.refuse || url.pathname !== '/ws') {
        socket.end('HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n');
        return;
      }
      this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws, url));
    });
    await new Promise((resolve) => this.server.listen(this.port, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    return this;
  }

  serve(req, res) {
    const url = new URL(req.url, this.origin);
    const page = PAGES[url.pathname];
    if (page) {
      const body = fs.readFileSync(path.join(PAGES_DIR, page[0]));
      res.writeHead(200, { 'Content-Type': page[1], 'Cache-Control': 'no-cache, no-store, must-revalidate' });
      res.end(body);
      return;
    }
    const font = /^\/assets\/fonts\/([\w.-]+\.(woff2|ttf))$/.exec(url.pathname);
    const fontFile = font && path.join(PAGES_DIR, 'fonts', font[1]);
    if (fontFile && fs.existsSync(fontFile)) {
      res.writeHead(200, { 'Content-Type': font[2] === 'ttf' ? 'font/ttf' : 'font/woff2' });
      res.end(fs.readFileSync(fontFile));
      return;
    }
    const item = this.media.get(url.pathname);
    this.mediaHits.set(url.pathname, (this.mediaHits.get(url.pathname) || 0) + 1);
    if (item && !this.takePlace(url, req, res)) return;
    if (!item) {
      res.writeHead(404, { 'Content-Length': 0 });
      res.end();
      return;
    }
    const headers = { 'Content-Type': item.type, 'Content-Length': item.body.length, 'Accept-Ranges': 'bytes' };
    if (item.cors) headers['Access-Control-Allow-Origin'] = '*';
    const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range || '');
    if (range) {
      const start = Number(range[1]);
      const end = range[2] ? Math.min(Number(range[2]), item.body.length - 1) : item.body.length - 1;
      headers['Content-Range'] = `bytes ${start}-${end}/${item.body.length}`;
      headers['Content-Length'] = end - start + 1;
      res.writeHead(206, headers);
      res.end(item.body.subarray(start, end + 1));
      return;
    }
    res.writeHead(200, headers);
    res.end(item.body);
  }

  // Takes the request's media place until its answer ends, or answers 503; false when refused.
  takePlace(url, req, res) {
    const cookie = (req.headers.cookie || '').split(';').find((c) => c.trim().startsWith('qbplay='));
    const offered = cookie ? cookie.trim().slice('qbplay='.length).split('.') : [];
    const key = offered.find((k) => this.keys.get(k)?.files.includes(url.pathname));
    const page = key && this.keys.get(key).page;
    const lane = key ? 'overlay' : 'general';
    const record = { path: url.pathname, lane, referer: req.headers.referer || '', status: 200, key };
    this.mediaRequests.push(record);
    const held = lane === 'overlay' ? this.inFlight.pages.get(page) || 0 : this.inFlight.general;
    if (held >= (lane === 'overlay' ? this.placesPerPage : this.mediaPlaces)) {
      record.status = 503;
      res.writeHead(503, { 'Content-Type': 'application/json', Connection: 'close' });
      res.end('{"error":"too many media requests"}');
      return false;
    }
    const count = (d) => {
      if (lane === 'overlay') this.inFlight.pages.set(page, (this.inFlight.pages.get(page) || 0) + d);
      else this.inFlight.general += d;
    };
    count(1);
    res.once('close', () => count(-1));
    return true;
  }

  accept(ws, url) {
    this.sockets.add(ws);
    ws.query = url.searchParams;
    ws.on('close', () => this.sockets.delete(ws));
    // A message past the limit: ws closes the socket with 1009 itself, the error is only its cause.
    ws.on('error', () => {});
    ws.on('message', (data, isBinary) => {
      const text = data.toString();
      let msg;
      try {
        msg = JSON.parse(text);
      } catch {
        msg = { unreadable: text };
      }
      this.replies.push({ msg, binary: isBinary, query: url.search });
      if (msg.type === 'hello') ws.send(JSON.stringify(this.stage));
      this.waiters = this.waiters.filter((w) => !w());
    });
    ws.send(JSON.stringify({ type: 'tipUrl', url: this.tipUrl }));
  }

  // Sends one message to every connected page; each page's copy of a play gets a key of its own.
  broadcast(msg) {
    const text = typeof msg === 'string' ? msg : JSON.stringify(msg);
    for (const ws of this.sockets) {
      if (typeof msg !== 'object' || msg.type !== 'play') {
        ws.send(text);
        continue;
      }
      const mediaKey = randomBytes(16).toString('hex');
      const files = [msg.sound?.url, msg.tts?.url, msg.visual?.url]
        .filter((u) => typeof u === 'string')
        .map((u) => new URL(u, this.origin))
        .filter((u) => u.origin === this.origin)
        .map((u) => u.pathname);
      this.keys.set(mediaKey, { playId: msg.playId, page: ws, files });
      ws.send(JSON.stringify({ ...msg, mediaKey }));
    }
  }

  // Resolves with the replies once pred(replies) holds; fails after timeoutMs of real time
  // (times the suite's factor).
  waitFor(pred, timeoutMs = 10000, what = 'replies') {
    return new Promise((resolve, reject) => {
      const check = () => {
        if (pred(this.replies)) {
          clearTimeout(timer);
          resolve(this.replies);
          return true;
        }
        return false;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error(`timed out waiting for ${what}; got ${JSON.stringify(this.replies.map((r) => r.msg))}`));
      }, limit(timeoutMs));
      if (!check()) this.waiters.push(check);
    });
  }

  repliesFor(playId) {
    return this.replies.map((r) => r.msg).filter((m) => m.playId === playId);
  }

  waitForReply(playId, type, timeoutMs) {
    return this.waitFor((rs) => rs.some((r) => r.msg.playId === playId && r.msg.type === type),
      timeoutMs, `${type} of ${playId}`);
  }

  // Drops every socket and stops listening, as a quitting app does.
  async stop() {
    for (const ws of this.sockets) ws.terminate();
    this.sockets.clear();
    await new Promise((resolve) => {
      this.wss.close();
      this.server.closeAllConnections?.();
      this.server.close(resolve);
    });
  }
}

export async function startFakeApp(options) {
  return new FakeApp(options).start();
}

// A play message with every key the app always writes, in the app's order.
export function playMessage(playId, parts = {}) {
  const msg = {
    type: 'play', playId, itemId: parts.itemId ?? 'item-' + playId, itemName: parts.itemName ?? 'Card',
    sound: parts.sound ?? null, visual: parts.visual ?? null, text: parts.text ?? null, tts: parts.tts ?? null,
  };
  if (parts.effect) msg.effect = parts.effect;
  if (parts.holdMs !== undefined) msg.holdMs = parts.holdMs;
  return msg;
}

export function sound(url, extra = {}) {
  return { url, gain: 1, startMs: 0, endMs: null, ...extra };
}

export function visual(kind, extra = {}) {
  return {
    kind, url: null, preset: null, param: null, animation: 'pop', position: 'center', scale: 0.4, x: null, y: null,
    durationMs: 4000, loopVideo: false, chromaKey: null, ...extra,
  };
}
