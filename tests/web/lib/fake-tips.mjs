// A protocol-exact stand-in for the Quibbet Tips service on 127.0.0.1: the streamer REST calls the
// app makes (the streamer record, its tip-menu changes, widgets, the release policy) and the live socket on /api/live
// (hello, state, held tips, approve and take-over with their results, alerts and their acks, text
// ping/pong).
// A device registers with the first credential it sends ("Device {id}:{key}"); every later call
// must carry that same one, anything else is refused as the service refuses it. Every request,
// the release policy's and the socket's included, names the app's version in "x-quibbet-version";
// one without it is refused before anything else is looked at.
// It fails as the service does when told to: `failNext` answers the next calls of one request (a
// REST call, or "WS live" for the socket's start and end of a session) with a given failure; a
// menu change with a price below `priceFloor` (or a voice price below `ttsFloor`) is refused with
// "bad_price" (or "bad_tts_price") and that floor; `skipNext` leaves entries out of the next menu
// change and names them in its `skipped` list; `conflict()` is the service's "menu_conflict".
// An app sends a request on its own once per change: the same request (method, path and body)
// sent more than REPEAT_LIMIT times while the service's state stays the same is answered 429 and
// kept in `repeated`, and `assertNoRepeats` fails the test that did it. A read has more room
// (READ_REPEAT_LIMIT): every window reads the record on each notice, and an app restarts.
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { WebSocketServer } from 'ws';
import { closeWsServer } from './ws-serve.mjs';

export const REPEAT_LIMIT = 5;
export const READ_REPEAT_LIMIT = 20;

// The app's version as every request names it ("0.4.1").
const versioned = (req) => /^\d+\.\d+\.\d+/.test(req.headers['x-quibbet-version'] ?? '');

export class FakeTips {
  constructor() {
    this.device = null; // the registered "Device {id}:{key}"
    this.requests = []; // "METHOD /path" of every REST call
    this.bodies = []; // {request, body} of every REST call, the body as sent
    this.frames = []; // every client frame of the live socket, parsed
    this.sockets = new Set();
    this.menu = [];
    // The menu's version grows with every change of it, as the service's does.
    this.menuVersion = 1;
    this.menuUpdatedAt = '2026-01-01T00:00:00Z';
    this.seq = 0;
    this.held = new Map(); // seq -> tip
    this.settings = {
      minAmount: 100,
      messages: 'hold',
      moderationLevel: 'medium',
      stopWords: [],
      allowWords: [],
      widgets: {},
      language: 'en',
    };
    this.currency = 'usd'; // the payout account's currency
    this.session = null; // the running session, once a client started one
    this.sent = new Map(); // "state METHOD path body" -> times
    this.repeated = []; // "METHOD path body" of every request past the limit
    this.failures = new Map(); // "METHOD path" or "WS live" -> failures still to answer, in order
    this.priceFloor = null; // the lowest entry price taken, minor units; none when null
    this.ttsFloor = null; // the lowest voice add-on price taken
    this.skipping = []; // entry ids the next menu change leaves out
  }

  // The next `times` calls of `request` ("PATCH /api/streamer/menu", "WS live") fail: {status, body}
  // for a REST call (the body as the service words it), {error} for the socket.
  failNext(request, failure, times = 1) {
    const list = this.failures.get(request) ?? [];
    for (let i = 0; i < times; ++i) list.push(failure);
    this.failures.set(request, list);
  }

  takeFailure(request) {
    const list = this.failures.get(request);
    const failure = list?.shift();
    if (list && !list.length) this.failures.delete(request);
    return failure;
  }

  // The service's answer when the menu changed under a change (another editor, the tip page).
  static conflict() {
    return { status: 409, body: { error: { code: 'menu_conflict', message: 'The menu changed meanwhile' } } };
  }

  // The next menu change applies everything but the entries of these ids, and names them.
  skipNext(ids) {
    this.skipping = [...ids];
  }

  // The first price of a menu change below its floor, as the service refuses it; null when none.
  priceRefusal(body) {
    const tooLow = (price, floor) => floor != null && typeof price === 'number' && price < floor;
    for (const op of body.ops) {
      const price = op.op === 'upsert' ? op.item?.price : op.op === 'patch' ? op.set?.price : undefined;
      if (tooLow(price, this.priceFloor))
        return { code: 'bad_price', message: `Prices start at ${this.priceFloor}`, floor: this.priceFloor };
    }
    if (tooLow(body.settings?.ttsPrice, this.ttsFloor))
      return { code: 'bad_tts_price', message: `Voice starts at ${this.ttsFloor}`, floor: this.ttsFloor };
    return null;
  }

  get base() {
    return `http://127.0.0.1:${this.port}`;
  }

  // The streamer record of an account whose tip page takes tips: payouts connected, a link name,
  // the tip menu, and every message held for approval.
  streamer() {
    return {
      slug: 'e2e_streamer',
      displayName: 'E2E Streamer',
      fromPrice: this.menu.length ? Math.min(...this.menu.map((m) => m.price)) : null,
      connect: { status: 'active', chargesEnabled: true, currency: this.currency },
      menu: this.menuRecord(),
      settings: this.settings,
      waitingUpdate: 0,
    };
  }

  menuRecord() {
    return { count: this.menu.length, items: this.menu, version: this.menuVersion, updatedAt: this.menuUpdatedAt };
  }

  menuChanged() {
    this.menuVersion += 1;
    this.menuUpdatedAt = new Date().toISOString();
  }

  async start() {
    this.server = http.createServer((req, res) => this.serve(req, res));
    this.wss = new WebSocketServer({ noServer: true });
    this.server.on('upgrade', (req, socket, head) => {
      const path = new URL(req.url, this.base).pathname;
      if (path !== '/api/live') {
        socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
        return;
      }
      if (!versioned(req)) {
        socket.end('HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n');
        return;
      }
      if (!this.authorized(req)) {
        socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n');
        return;
      }
      this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws));
    });
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    return this;
  }

  authorized(req) {
    const given = req.headers.authorization ?? '';
    if (!/^Device [0-9a-f-]{36}:[A-Za-z0-9_-]{16,}$/.test(given)) return false;
    this.device ??= given;
    return given === this.device;
  }

  serve(req, res) {
    const chunks = [];
    req.on('data', (d) => chunks.push(d));
    req.on('end', () => this.answer(req, res, Buffer.concat(chunks).toString()));
  }

  // What a repeated request is compared against: the same request means something new once this changed.
  state() {
    return JSON.stringify([this.menu, this.settings, [...this.held.keys()]]);
  }

  answer(req, res, text) {
    const path = new URL(req.url, this.base).pathname;
    this.requests.push(`${req.method} ${path}`);
    this.bodies.push({ request: `${req.method} ${path}`, body: text });
    const key = `${req.method} ${req.url} ${text}`;
    const seen = `${this.state()} ${key}`;
    const times = (this.sent.get(seen) ?? 0) + 1;
    this.sent.set(seen, times);
    if (times > (req.method === 'GET' ? READ_REPEAT_LIMIT : REPEAT_LIMIT)) {
      this.repeated.push(key);
      res.writeHead(429, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ error: 'rate_limited', message: 'The same request again' }));
      return;
    }
    const answer = (status, body) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (!versioned(req)) return answer(400, { error: 'bad_request', message: 'x-quibbet-version missing' });
    // The release policy asks without a credential.
    if (req.method === 'GET' && path === '/api/app/latest') return answer(200, { latest: '0.0.1', min_version: '0.0.1' });
    if (!this.authorized(req)) return answer(401, { error: 'unauthorized', message: 'Unknown device' });
    const failure = this.takeFailure(`${req.method} ${path}`);
    if (failure) return answer(failure.status, failure.body);
    if (req.method === 'GET' && path === '/api/streamer') return answer(200, this.streamer());
    if (req.method === 'GET' && path === '/api/streamer/widgets') return answer(200, {});
    if (req.method === 'PUT' && path === '/api/streamer/profile') {
      let body;
      try {
        body = JSON.parse(text);
      } catch {
        return answer(400, { error: 'bad_request', message: 'Body is not JSON' });
      }
      if (body?.settings && typeof body.settings === 'object') this.settings = { ...this.settings, ...body.settings };
      return answer(200, this.streamer());
    }
    if (req.method === 'PATCH' && path === '/api/streamer/menu') {
      let body;
      try {
        body = JSON.parse(text);
      } catch {
        return answer(400, { error: 'bad_request', message: 'Body is not JSON' });
      }
      if (!Array.isArray(body.ops)) return answer(400, { error: 'bad_request', message: 'ops missing' });
      // A refused change changes nothing.
      const refusal = this.priceRefusal(body);
      if (refusal) return answer(422, { error: refusal });
      const skipped = this.skipping;
      this.skipping = [];
      const left = (op) => skipped.includes(op.op === 'upsert' ? op.item?.id : op.id);
      for (const op of body.ops) if (!left(op)) this.applyMenuOp(op);
      if (body.settings && typeof body.settings === 'object') this.settings = { ...this.settings, ...body.settings };
      this.menuChanged();
      // The menu as it now stands and its settings, not the whole record.
      const settings = {};
      for (const name of ['ttsPrice', 'textEffects']) if (name in this.settings) settings[name] = this.settings[name];
      return answer(200, { ...this.menuRecord(), settings, skipped: body.ops.filter(left).map((op) => op.op === 'upsert' ? op.item.id : op.id) });
    }
    return answer(404, { error: 'not_found', message: 'Not found' });
  }

  applyMenuOp(op) {
    const at = (id) => this.menu.findIndex((m) => m.id === id);
    if (op.op === 'upsert') {
      const i = at(op.item.id);
      if (i >= 0) this.menu[i] = op.item;
      else this.menu.push(op.item);
    } else if (op.op === 'patch' && at(op.id) >= 0) {
      Object.assign(this.menu[at(op.id)], op.set);
    } else if (op.op === 'remove') {
      this.menu = this.menu.filter((m) => m.id !== op.id);
    } else if (op.op === 'order') {
      const rank = (m) => (op.ids.includes(m.id) ? op.ids.indexOf(m.id) : op.ids.length);
      this.menu = [...this.menu].sort((a, b) => rank(a) - rank(b));
    }
  }

  accept(ws) {
    this.sockets.add(ws);
    ws.on('close', () => this.sockets.delete(ws));
    ws.on('message', (data) => {
      const text = String(data);
      if (text === 'ping') {
        ws.send('pong');
        return;
      }
      let m;
      try {
        m = JSON.parse(text);
      } catch {
        ws.close(1003, 'not json');
        return;
      }
      this.frames.push(m);
      if (m.t === 'hello') {
        ws.player = m.player === true;
        this.sendState(ws);
      } else if (m.t === 'takeover') {
        // This socket becomes the one player; every socket is told who plays now.
        for (const s of this.sockets) s.player = s === ws;
        ws.send(JSON.stringify({ t: 'result', id: m.id, ok: true }));
        for (const s of this.sockets) this.sendState(s);
      } else if (m.t === 'live') {
        // The player starts or ends the session; every socket is told how it stands.
        const failure = this.takeFailure('WS live');
        if (failure) {
          ws.send(JSON.stringify({ t: 'result', id: m.id, ok: false, error: failure.error }));
          return;
        }
        if (!ws.player) {
          ws.send(JSON.stringify({ t: 'result', id: m.id, ok: false, error: 'not_player' }));
          return;
        }
        this.session = m.on
          ? { t: 'live', state: 'live', sessionId: `ls_${randomUUID().replaceAll('-', '')}`, startedAt: Date.now(), paused: false }
          : { ...this.session, state: 'ended', endedAt: Date.now() };
        ws.send(JSON.stringify({ t: 'result', id: m.id, ok: true }));
        for (const s of this.sockets) s.send(JSON.stringify(this.session));
      } else if (m.t === 'approve') {
        const tip = this.held.get(m.seq);
        if (!tip) {
          ws.send(JSON.stringify({ t: 'result', id: m.id, ok: false, error: 'not_held' }));
          return;
        }
        this.held.delete(m.seq);
        ws.send(JSON.stringify({ t: 'result', id: m.id, ok: true }));
        for (const s of this.sockets) this.sendState(s);
        const alert = JSON.stringify({ t: 'alert', seq: m.seq, tip: { ...tip, moderation: 'approved' } });
        for (const s of this.sockets) if (s.player) s.send(alert);
      }
    });
  }

  sendState(ws) {
    const held = [...this.held].map(([seq, tip]) => ({ seq, tip, at: Date.now(), flags: [] }));
    ws.send(JSON.stringify({ t: 'state', queued: 0, held, player: ws.player ? { you: true, name: 'This computer' } : 'none', failed: [] }));
  }

  // The streamer's tip menu changed (on the tip page, say): the app is told to read it again.
  setMenu(items) {
    this.menu = items;
    this.menuChanged();
    for (const s of this.sockets) s.send(JSON.stringify({ t: 'menu' }));
  }

  // Whether a client has said hello as the computer that plays the alerts.
  playerConnected() {
    return [...this.sockets].some((s) => s.player);
  }

  // A viewer's tip, held for the streamer's approval; answers its sequence number.
  hold(tip) {
    const seq = ++this.seq;
    this.held.set(seq, tip);
    const frame = JSON.stringify({ t: 'held', seq, tip });
    for (const s of this.sockets) s.send(frame);
    return seq;
  }

  // A viewer's paid tip that needs no approval: the player is sent its alert; answers its seq.
  alert(tip) {
    const seq = ++this.seq;
    const frame = JSON.stringify({ t: 'alert', seq, tip: { moderation: 'approved', ...tip } });
    for (const s of this.sockets) if (s.player) s.send(frame);
    return seq;
  }

  acks(seq) {
    return this.frames.filter((f) => f.t === 'ack' && f.seq === seq);
  }

  // Fails with every request that was sent more often than once per change.
  assertNoRepeats() {
    if (this.repeated.length) throw new Error(`sent more often than the limit, unchanged: ${[...new Set(this.repeated)].join(' | ')}`);
  }

  stop() {
    return closeWsServer(this.server, this.wss, this.sockets);
  }
}

export async function startFakeTips() {
  return new FakeTips().start();
}
