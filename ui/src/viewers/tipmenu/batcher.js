// Sends tip-menu edits to the service in small batches, one request at a time. Edits not yet
// acknowledged are kept in a local draft so they survive a reload and go out on the next open.
import { clock } from '../../shared/clock.js';
import { applyMenuOps, readStoredJson } from '../../shared/menu-ops.js';
import { toApiError } from '../../shared/api-error.js';
import { Resend, retryWorthy } from '../../shared/backoff.js';

/** @typedef {import('../../app/bridge.js').MenuOp} MenuOp */
/** @typedef {import('../../shared/api-error.js').ApiError} ApiError */
/** @typedef {import('../../shared/clock.js').TimerId} TimerId */
/** @typedef {import('../../app/records.js').Look} Look */
/** @typedef {import('../../shared/menu-ops.js').MenuEntry & { look?: Look }} MenuItem a menu entry as the service sends it */
/**
 * One menu row as the editor shows it.
 * @typedef {{ id: string, kind: 'meme' | 'text', name: string, emoji: string, price: number, thumb: string | null, enabled: boolean, style?: string, tts: boolean, look?: Look }} MenuRow
 */
/** @typedef {{ ttsPrice?: number, textEffects?: 'on' | 'off' }} MenuSettings the menu's settings on the account */
/** @typedef {{ menu?: { items?: MenuItem[] } | null, settings?: MenuSettings | null }} MenuAccount the parts of the account the menu reads */
/** @typedef {{ ops: MenuOp[], settings: MenuSettings, keys: Map<string, unknown> }} Batch keys: each edited field with the value it sends */
/** @typedef {'idle' | 'saving' | 'saved' | 'failed'} SaveState */
/**
 * @template A the service's answer to a sent batch
 * @typedef {object} BatcherOptions
 * @property {string} key the draft's storage key
 * @property {MenuAccount | null | undefined} streamer
 * @property {(ops: MenuOp[], settings: MenuSettings | null) => Promise<A>} send
 * @property {(answer: A) => MenuAccount | null | undefined} adopt takes a newer menu into the streamer record
 * @property {(error: ApiError) => string} errorText
 * @property {number} defaultTts the voice price when the account has none
 * @property {() => void} [onChange]
 * @property {(text: string, error: ApiError) => void} [onToast] a refusal no field shows
 */

export const MENU_PAUSE_MS = 500;
export const DRAFT_PREFIX = 'trune.menu-draft.v1:';
/** @type {(keyof MenuRow)[]} */
const FIELDS = ['name', 'price', 'emoji', 'enabled', 'style', 'tts', 'thumb', 'look'];
const DEBOUNCED = new Set(['name', 'price', 'emoji', 'look', 'settings:ttsPrice']);
// Fields the streamer types into: a refused value stays as typed, marked, until changed or left.
const TYPED = new Set(['price', 'settings:ttsPrice']);

/** @type {(account: string | null | undefined, currency: string | null | undefined) => string} */
export const draftKey = (account, currency) => `${DRAFT_PREFIX}${account ?? ''}:${currency ?? ''}`;

/** @returns {Batch} */
const emptyBatch = () => ({ ops: [], settings: {}, keys: new Map() });
const hasWork = (/** @type {Batch | null | undefined} */ b) =>
  Boolean(b && (b.ops.length || Object.keys(b.settings).length));
const fieldOf = (/** @type {string} */ key) =>
  key.startsWith('settings:') ? key : key.slice(key.lastIndexOf(':') + 1);

/** @param {(Batch | null | undefined)[]} batches */
function join(...batches) {
  const out = emptyBatch();
  for (const b of batches) {
    if (!b) continue;
    out.ops.push(...b.ops);
    Object.assign(out.settings, b.settings);
    for (const [k, v] of b.keys) out.keys.set(k, v);
  }
  return out;
}

/** @param {MenuItem} e @returns {MenuRow} */
export function normaliseRow(e) {
  return {
    id: e.id,
    kind: e.kind === 'text' ? 'text' : 'meme',
    name: e.name ?? '',
    emoji: e.emoji ?? '',
    price: e.price,
    thumb: e.thumb ?? null,
    enabled: e.enabled !== false,
    style: e.style,
    tts: Boolean(e.tts),
    ...(e.look ? { look: e.look } : {}),
  };
}

const sorted = (/** @type {MenuRow[]} */ rows) => [
  ...rows.filter((r) => r.kind !== 'text'),
  ...rows.filter((r) => r.kind === 'text'),
];

/** @template [A=unknown] */
export class MenuBatcher {
  /** @param {BatcherOptions<A>} options */
  constructor({ key, streamer, send, adopt, errorText, defaultTts, onChange, onToast }) {
    this.key = key;
    this.send = send;
    this.adopt = adopt;
    this.errorText = errorText;
    this.defaultTts = defaultTts;
    this.onChange = onChange || (() => {});
    this.onToast = onToast || (() => {});
    this.queue = emptyBatch();
    /** @type {Batch | null} */
    this.inflight = null;
    /** @type {Batch | null} */
    this.failed = null;
    /** @type {Map<string, Batch>} edits in their pause, by field key */
    this.fragments = new Map();
    /** @type {Map<string, unknown>} */
    this.pending = new Map();
    /** @type {Map<string, unknown>} the last value of each key that the service answered */
    this.answered = new Map();
    /** @type {Set<string>} */
    this.invalid = new Set();
    /** @type {Set<string>} typed values the service refused, shown until changed or left */
    this.refusedShown = new Set();
    /** @type {Map<string, TimerId>} */
    this.timers = new Map();
    /** @type {Set<string>} */
    this.added = new Set();
    /** @type {Set<string>} */
    this.removed = new Set();
    /** @type {string | null} */
    this.focused = null;
    /** @type {Map<string, string>} */
    this.errors = new Map();
    /** @type {SaveState} */
    this.saveState = 'idle';
    this.closed = false;
    // A batch the service failed to save goes again by itself, after the backoff's wait; the
    // streamer's "Try again" or a new change sends it at once.
    this.resend = new Resend();
    /** whether the batch going out is the resend of a failed one, which keeps "Couldn't save" up */
    this.resending = false;

    const draft = readStoredJson(key);
    /** @type {MenuOp[]} */
    const ops = Array.isArray(draft?.ops) ? draft.ops : [];
    for (const op of ops) {
      if (op.op === 'upsert') {
        this.added.add(op.item.id);
        this.removed.delete(op.item.id);
      } else if (op.op === 'remove') {
        this.removed.add(op.id);
        this.added.delete(op.id);
      }
    }
    /** @type {MenuSettings} */
    const settings = draft?.settings && typeof draft.settings === 'object' ? draft.settings : {};
    /** @type {Map<string, unknown>} */
    const keys = new Map(Array.isArray(draft?.keys) ? draft.keys : []);
    this.queue = { ops, settings: { ...settings }, keys };
    this.pending = new Map(keys);
    this.streamer = streamer;
    this.rows = sorted(applyMenuOps(streamer?.menu?.items, ops).map(normaliseRow));
    this.ttsPrice = settings.ttsPrice ?? streamer?.settings?.ttsPrice ?? defaultTts;
    this.textEffects = settings.textEffects ?? streamer?.settings?.textEffects ?? 'on';
    this.merge(streamer);
    this.schedule();
  }

  /** @param {string} key @param {Set<string>} [excluded] */
  keeps(key, excluded) {
    if (this.refusedShown.has(key)) return true;
    return !excluded?.has(key) && (this.pending.has(key) || this.focused === key);
  }

  writeDraft() {
    const all = join(this.inflight, this.failed, this.queue, ...this.fragments.values());
    try {
      if (!hasWork(all)) globalThis.localStorage?.removeItem(this.key);
      else
        globalThis.localStorage?.setItem(
          this.key,
          JSON.stringify({ ops: all.ops, settings: all.settings, keys: [...all.keys] }),
        );
    } catch {
      // A full or missing storage only costs the draft.
    }
  }

  changed() {
    this.writeDraft();
    this.onChange();
  }

  /** @param {MenuAccount | null | undefined} streamer @param {Set<string>} [excluded] fields a refusal just gave up */
  merge(streamer, excluded) {
    this.streamer = streamer;
    const local = new Map(this.rows.map((r) => [r.id, r]));
    const ops = join(this.inflight, this.failed, this.queue, ...this.fragments.values()).ops;
    const service = applyMenuOps(streamer?.menu?.items, ops)
      .map(normaliseRow)
      .filter((r) => !this.removed.has(r.id));
    const extra = emptyBatch();
    const rows = service.map((r) => {
      const mine = local.get(r.id);
      if (!mine) return r;
      const out = { ...r };
      for (const f of FIELDS) {
        const key = `${r.id}:${f}`;
        if (!this.keeps(key, excluded) || mine[f] === r[f]) continue;
        Object.assign(out, { [f]: mine[f] });
        // A value the service already answered with one of its own is not sent again: once per change.
        if (!this.pending.has(key) && !this.refusedShown.has(key) && !Object.is(this.answered.get(key), mine[f])) {
          extra.ops.push({ op: 'patch', id: r.id, set: { [f]: f === 'emoji' && !mine[f] ? null : mine[f] } });
          this.pending.set(key, mine[f]);
          extra.keys.set(key, mine[f]);
        }
      }
      return out;
    });
    for (const id of this.added) {
      const mine = local.get(id);
      if (mine && !rows.some((r) => r.id === id)) rows.push(mine);
    }
    this.rows = sorted(rows);
    const serviceTts = streamer?.settings?.ttsPrice ?? this.defaultTts;
    if (this.keeps('settings:ttsPrice', excluded)) {
      if (
        !this.pending.has('settings:ttsPrice') &&
        !this.refusedShown.has('settings:ttsPrice') &&
        this.ttsPrice !== serviceTts &&
        !Object.is(this.answered.get('settings:ttsPrice'), this.ttsPrice)
      ) {
        extra.settings.ttsPrice = this.ttsPrice;
        this.pending.set('settings:ttsPrice', this.ttsPrice);
        extra.keys.set('settings:ttsPrice', this.ttsPrice);
      }
    } else this.ttsPrice = serviceTts;
    if (!this.keeps('settings:textEffects', excluded)) this.textEffects = streamer?.settings?.textEffects ?? 'on';
    if (hasWork(extra)) this.enqueue(extra);
    else this.onChange();
  }

  /** @param {string} key @param {unknown} value @param {boolean} valid @param {{ ops?: MenuOp[], settings?: MenuSettings }} fragment */
  edit(key, value, valid, fragment) {
    this.errors.delete(key);
    this.refusedShown.delete(key);
    this.pending.set(key, value);
    this.invalid.delete(key);
    this.stopTimer(key);
    if (valid)
      this.fragments.set(key, {
        ops: fragment.ops || [],
        settings: fragment.settings || {},
        keys: new Map([[key, value]]),
      });
    else this.fragments.delete(key);
    this.changed();
    const finish = () => this.finish(key, valid);
    if (DEBOUNCED.has(fieldOf(key))) this.timers.set(key, clock.setTimeout(finish, MENU_PAUSE_MS));
    else finish();
  }

  /** @param {string} key @param {boolean} valid */
  finish(key, valid) {
    this.stopTimer(key);
    const fragment = this.fragments.get(key);
    this.fragments.delete(key);
    if (!valid) {
      this.invalid.add(key);
      this.changed();
      return;
    }
    if (fragment) this.enqueue(fragment);
  }

  /** @param {string} key */
  stopTimer(key) {
    if (this.timers.has(key)) clock.clearTimeout(this.timers.get(key));
    this.timers.delete(key);
  }

  /** @template {keyof MenuRow} K @param {string} id @param {K} field @param {MenuRow[K]} value */
  setRowField(id, field, value, valid = true) {
    this.rows = this.rows.map((r) => (r.id === id ? { ...r, [field]: value } : r));
    this.edit(`${id}:${field}`, value, valid, {
      ops: [{ op: 'patch', id, set: { [field]: field === 'emoji' && !value ? null : value } }],
    });
  }

  /** @param {number} price @param {boolean} valid */
  setTtsPrice(price, valid) {
    this.ttsPrice = price;
    this.edit('settings:ttsPrice', price, valid, { settings: { ttsPrice: price } });
  }

  /** @param {boolean} on */
  setTextEffects(on) {
    this.textEffects = on ? 'on' : 'off';
    this.edit('settings:textEffects', this.textEffects, true, { settings: { textEffects: this.textEffects } });
  }

  /** @param {string} key */
  focus(key) {
    this.focused = key;
  }

  // Leaving a price field ends its pause at once; an invalid price goes back to the service's value.
  /** @param {string} key */
  blur(key) {
    if (this.focused === key) this.focused = null;
    if (this.timers.has(key)) this.finish(key, this.fragments.has(key));
    // A refused price keeps its line once left; the field shows the service's value again.
    if (this.invalid.has(key) || this.refusedShown.has(key)) {
      this.invalid.delete(key);
      this.refusedShown.delete(key);
      this.pending.delete(key);
      const id = key.slice(0, key.lastIndexOf(':'));
      const fresh = applyMenuOps(this.streamer?.menu?.items, []).find((e) => e.id === id);
      if (key === 'settings:ttsPrice') this.ttsPrice = this.streamer?.settings?.ttsPrice ?? this.defaultTts;
      else if (fresh) this.rows = this.rows.map((r) => (r.id === id ? { ...r, price: normaliseRow(fresh).price } : r));
      this.changed();
    }
  }

  /** @param {MenuRow} row @param {MenuOp} upsert */
  addRow(row, upsert) {
    const memes = this.rows.filter((r) => r.kind !== 'text');
    const texts = this.rows.filter((r) => r.kind === 'text');
    this.rows = row.kind === 'text' ? [...memes, ...texts, row] : [...memes, row, ...texts];
    this.added.add(row.id);
    this.removed.delete(row.id);
    this.enqueue({ ops: [upsert], settings: {}, keys: new Map() });
  }

  // The meme row at `from` moved to `to`; text rows stay after the memes.
  /** @param {number} from @param {number} to */
  moveRow(from, to) {
    const memes = this.rows.filter((r) => r.kind !== 'text');
    const texts = this.rows.filter((r) => r.kind === 'text');
    if (to < 0 || to >= memes.length || to === from) return;
    const [row] = memes.splice(from, 1);
    memes.splice(to, 0, row);
    this.rows = [...memes, ...texts];
    this.enqueue({ ops: [{ op: 'order', ids: memes.map((r) => r.id) }], settings: {}, keys: new Map() });
  }

  /** @param {string} id */
  removeRow(id) {
    this.rows = this.rows.filter((r) => r.id !== id);
    this.removed.add(id);
    this.added.delete(id);
    for (const f of FIELDS) {
      const key = `${id}:${f}`;
      this.stopTimer(key);
      this.fragments.delete(key);
      this.pending.delete(key);
      this.invalid.delete(key);
      this.refusedShown.delete(key);
    }
    this.enqueue({ ops: [{ op: 'remove', id }], settings: {}, keys: new Map() });
  }

  /** @param {Batch} batch */
  enqueue(batch) {
    if (this.failed) {
      const keys = new Map(this.queue.keys);
      for (const [k, v] of this.failed.keys) if (!keys.has(k)) keys.set(k, v);
      this.queue = {
        ops: [...this.failed.ops, ...this.queue.ops],
        settings: { ...this.failed.settings, ...this.queue.settings },
        keys,
      };
      this.failed = null;
      this.resend.cancel();
    }
    // A change starts the backoff over: it is sent now, and waits from the first step if it fails.
    if (hasWork(batch)) this.resend.reset();
    this.queue.ops.push(...batch.ops);
    Object.assign(this.queue.settings, batch.settings);
    for (const [k, v] of batch.keys) this.queue.keys.set(k, v);
    this.changed();
    this.schedule();
  }

  retry() {
    this.enqueue(emptyBatch());
  }

  schedule() {
    clock.setTimeout(() => this.flushSend(), 0);
  }

  /** @param {Batch} batch */
  acknowledge(batch) {
    for (const [k, v] of batch.keys) {
      if (this.pending.get(k) === v) this.pending.delete(k);
      this.answered.set(k, v);
    }
    for (const op of batch.ops) {
      if (op.op === 'upsert') this.added.delete(op.item.id);
      if (op.op === 'remove') this.removed.delete(op.id);
    }
  }

  async flushSend() {
    if (this.closed || this.inflight || !hasWork(this.queue)) return;
    const batch = this.queue;
    this.inflight = batch;
    this.queue = emptyBatch();
    // A resend by itself leaves "Couldn't save" and its "Try again" up until it is saved.
    this.saveState = this.resending ? 'failed' : 'saving';
    this.resending = false;
    this.changed();
    try {
      const answer = await this.send(batch.ops, Object.keys(batch.settings).length ? batch.settings : null);
      if (this.closed) return;
      this.acknowledge(batch);
      this.inflight = null;
      const next = this.adopt(answer);
      this.saveState = this.failed ? 'failed' : 'saved';
      if (!this.failed) this.resend.reset();
      if (next) this.merge(next);
    } catch (failure) {
      if (this.closed) return;
      this.inflight = null;
      const e = toApiError(failure);
      if (retryWorthy(e.code)) {
        this.failed = this.failed ? join(this.failed, batch) : batch;
        this.saveState = 'failed';
        this.resend.schedule(() => {
          this.resending = true;
          this.retry();
        });
      } else {
        this.refused(batch, e);
      }
    }
    this.changed();
    this.flushSend();
  }

  /** @param {Batch} batch @param {ApiError} error */
  refused(batch, error) {
    this.acknowledge(batch);
    const ids = new Set(
      batch.ops.flatMap((op) => (op.op === 'upsert' ? [op.item.id] : op.op === 'order' ? [] : [op.id])),
    );
    const keep = (/** @type {MenuOp} */ op) => !(op.op === 'upsert' && ids.has(op.item.id));
    this.queue.ops = this.queue.ops.filter(keep);
    if (this.failed) {
      this.failed.ops = this.failed.ops.filter(keep);
      if (!hasWork(this.failed)) this.failed = null;
    }
    for (const id of ids) this.added.delete(id);
    const text = this.errorText(error);
    // A field changed since the batch went out keeps its newer value, which is still to be sent:
    // only what the refused batch set is given up.
    const given = new Set([...batch.keys.keys()].filter((k) => !this.pending.has(k) && !this.fragments.has(k)));
    for (const k of given) {
      this.errors.set(k, text);
      if (TYPED.has(fieldOf(k)) && this.typedStill(k, batch.keys.get(k))) this.refusedShown.add(k);
    }
    if (batch.keys.size === 0) this.onToast(text, error);
    this.saveState = this.failed ? 'failed' : 'idle';
    if (!this.failed) this.resend.reset();
    this.merge(this.streamer, given);
  }

  // Whether the field still shows the value a batch sent (no later edit replaced it).
  /** @param {string} key @param {unknown} value */
  typedStill(key, value) {
    if (key === 'settings:ttsPrice') return Object.is(this.ttsPrice, value);
    const id = key.slice(0, key.lastIndexOf(':'));
    return Object.is(this.rows.find((r) => r.id === id)?.price, value);
  }

  // Pauses still running go into the draft; the next open sends them.
  close() {
    for (const key of [...this.timers.keys()]) {
      this.stopTimer(key);
      const fragment = this.fragments.get(key);
      this.fragments.delete(key);
      if (fragment) {
        this.queue.ops.push(...fragment.ops);
        Object.assign(this.queue.settings, fragment.settings);
        for (const [k, v] of fragment.keys) this.queue.keys.set(k, v);
      }
    }
    this.writeDraft();
    this.resend.cancel();
    this.closed = true;
  }
}
