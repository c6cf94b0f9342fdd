// The built-in meme packs: the list, a pack's memes with previews, installing and removing.
import { memo, useCallback, useEffect, useId, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useActions, useLibrary, useLive, useSettings, useStatus } from '../app/provider.jsx';
import { api, packMediaUrl } from '../app/bridge.js';
import { useCommand } from '../app/commands.js';
import { reads } from '../app/reads.js';
import { useBusyAction } from '../app/busy.js';
import { clock } from '../shared/clock.js';
import { focusWhenShown } from '../shared/dom.js';
import { Button } from '../design/Button.jsx';
import { Icon } from '../design/Icon.jsx';
import { Modal } from '../design/Modal.jsx';
import { BusyText } from '../design/KeptWords.jsx';
import { MediaThumb, useHoverFocus } from '../design/MediaThumb.jsx';
import { languageName, LanguageList, useTranslate } from '../i18n/index.js';
import {
  ownedCount,
  packCardLook,
  packDisplayName,
  packLanguage,
  packMemeLook,
  previewPlan,
  speaksBrowserLanguage,
  splitPacks,
  tileLooks,
} from './packs.js';
import { silence } from './preview.jsx';
import { useLatest } from '../shared/hooks.js';

/**
 * @typedef {import('../app/records.js').Item} Item
 * @typedef {import('../app/records.js').Status} Status
 * @typedef {import('../app/records.js').PackInfo} PackInfo
 * @typedef {import('./packs.js').PackLook} PackLook
 * @typedef {{ ids: string[], kept: number }} Removal the untouched cards a removal takes, and how many of the pack's cards stay
 * @typedef {{ id: string, token: object, ms: number }} PackPlay one preview; a new token restarts the progress bar of a replayed card
 */

const browserTag = () => (typeof navigator !== 'undefined' ? navigator.language : '');

export function PackBrowser() {
  const t = useTranslate();
  const items = useLibrary();
  const settings = useSettings();
  const { guard, addItems, notify } = useActions();
  // Install counts change with the library.
  const packList = useCommand(reads.packs);
  const packs =
    packList.data === undefined
      ? packList.error == null
        ? null
        : []
      : Array.isArray(packList.data)
        ? packList.data
        : [];
  const [loaded, setLoaded] = useState(/** @type {Record<string, Item[]>} */ ({}));
  const asked = useRef(/** @type {Set<string>} */ (new Set()));
  const [openId, setOpenId] = useState(/** @type {string | null} */ (null));
  const installing = useBusyAction();

  const loadItems = useCallback(
    async (/** @type {string} */ id) => {
      if (asked.current.has(id)) return;
      asked.current.add(id);
      const list = await guard(() => api.packItems(id));
      if (list === undefined) asked.current.delete(id);
      else setLoaded((m) => ({ ...m, [id]: list || [] }));
    },
    [guard],
  );

  /** @param {PackInfo} pack */
  const installAll = async (pack) => {
    const added = await installing.run(() => api.installPack(pack.id, null), `pack:${pack.id}`);
    if (!added) return;
    addItems(added);
    notify(t('online.packs.addedToast', { n: added.length, name: packDisplayName(pack, t).name }), 'ok');
  };

  /** @param {PackInfo} pack @param {Item} card */
  const installOne = async (pack, card) => {
    const added = await installing.run(() => api.installPack(pack.id, [card.id]), `card:${card.id}`);
    if (!added) return;
    addItems(added);
    notify(t('online.addedToast', { name: card.name }), 'ok');
  };

  if (!packs) return <p className="muted">{t('common.loading')}</p>;
  if (!packs.length) return <p className="muted">{t('online.packs.none')}</p>;

  const language = packLanguage(browserTag(), settings?.language, LanguageList);
  const label = languageName(language, t.language);
  const { recommended, other } = splitPacks(packs, language);
  const open = packs.find((p) => p.id === openId);
  const tile = (/** @type {PackInfo} */ p) => (
    <PackTile
      key={p.id}
      pack={p}
      cards={loaded[p.id]}
      owned={ownedCount(p, items)}
      busy={installing.isBusy(`pack:${p.id}`)}
      onLoad={() => loadItems(p.id)}
      onOpen={() => {
        loadItems(p.id);
        setOpenId(p.id);
      }}
      onInstall={() => installAll(p)}
    />
  );

  return (
    <div>
      <div hidden={Boolean(open)}>
        <p className="muted">{t('online.packs.hint')}</p>
        <h3>{t('online.packs.recommended', { language: label })}</h3>
        <ul className="packs-list">{recommended.map(tile)}</ul>
        {other.length > 0 && (
          <details>
            <summary>{t('online.packs.otherLanguages', { n: other.length })}</summary>
            <ul className="packs-list">{other.map(tile)}</ul>
          </details>
        )}
      </div>
      {open && (
        <PackDetail
          pack={open}
          cards={loaded[open.id]}
          owned={ownedCount(open, items)}
          busy={installing.isBusy(`pack:${open.id}`)}
          isCardBusy={(id) => installing.isBusy(`card:${id}`)}
          onBack={() => {
            // Back in the list, the focus goes to the tile that was opened.
            const id = open.id;
            setOpenId(null);
            clock.frame(() =>
              /** @type {HTMLElement | null} */ (
                document.querySelector(`[data-pack="${CSS.escape(id)}"] button`)
              )?.focus(),
            );
          }}
          onInstall={() => installAll(open)}
          onInstallOne={(card) => installOne(open, card)}
        />
      )}
    </div>
  );
}

/** @param {{ pack: PackInfo, owned: number }} props */
export function PackChips({ pack, owned }) {
  const t = useTranslate();
  const total = pack.memes?.length ?? 0;
  return (
    <div className="row pack-chips">
      {speaksBrowserLanguage(pack, browserTag()) && (
        <span className="chip chip--ok">{t('online.packs.recommendedBadge')}</span>
      )}
      {pack.vodSafe === false && (
        <span className="chip chip--warn" title={t('online.packs.notVodSafeHint')}>
          <Icon name="warning" size="0.9rem" /> {t('online.packs.notVodSafe')}
        </span>
      )}
      <span className="chip">{t('online.packs.count', { n: total })}</span>
      {owned > 0 && owned < total && (
        <span className="chip chip--ok">{t('online.packs.addedCount', { n: owned, total })}</span>
      )}
    </div>
  );
}

// The ids of untouched pack cards (of one pack, or of all with null); undefined when a step
// failed. Cards on the tip menu are protected, so a failed menu read stops before asking.
/**
 * @param {{ signedIn: boolean, guard: import('../app/context-value.js').AppActions['guard'] }} app
 * @param {string | null} packId
 * @returns {Promise<string[] | undefined>}
 */
export async function removableIds({ signedIn, guard }, packId) {
  /** @type {string[]} */
  let protectedIds = [];
  if (signedIn) {
    const record = await guard(() => api.streamerGet());
    if (record === undefined) return undefined;
    protectedIds = (record?.menu?.items || []).map((i) => i.id);
  }
  const ids = await guard(() => api.packRemovable(packId, protectedIds));
  return ids === undefined ? undefined : ids || [];
}

// Adding all or removing the pack takes the pressed button away (the other one stands in its
// place): the focus goes to the pack's heading in the detail, or to the tile's Open.
/** @param {HTMLElement | null} row */
const packLanding = (row) =>
  /** @type {HTMLElement | null | undefined} */ (
    row?.closest('.pack-detail')?.querySelector('.pack-head h3') ??
      row?.closest('.pack-tile')?.querySelector('[data-pack-open]')
  );

/** @param {{ pack: PackInfo, owned: number, busy: boolean, onInstall: () => Promise<unknown> | void }} props */
export function PackActions({ pack, owned, busy, onInstall }) {
  const t = useTranslate();
  const items = useLibrary();
  const { signedIn } = useLive();
  const { guard, confirm, deleteItems } = useActions();
  const checking = useBusyAction();
  const [removal, setRemoval] = useState(/** @type {Removal | null} */ (null));
  const row = useRef(/** @type {HTMLDivElement | null} */ (null));
  const total = pack.memes?.length ?? 0;
  const missing = total - owned;
  const land = () => focusWhenShown(() => packLanding(row.current));
  const install = async () => {
    await onInstall();
    land();
  };

  const remove = () =>
    checking.run(async () => {
      const ids = await removableIds({ signedIn, guard }, pack.id);
      if (ids === undefined) return;
      if (!ids.length) {
        await confirm(t('online.packs.noneRemovable'));
        return;
      }
      setRemoval({ ids, kept: owned - ids.length });
    });

  return (
    <div ref={row} className="row pack-actions">
      {missing > 0 && (
        <Button variant="yellow" size="sm" disabled={busy || checking.busy} onClick={install}>
          <Icon name="pack" size="1rem" />{' '}
          <BusyText
            busy={busy}
            idle={owned === 0 ? t('online.packs.add', { n: total }) : t('online.packs.addMissing', { n: missing })}
          />
        </Button>
      )}
      {owned > 0 && (
        <Button variant="ghost" size="sm" disabled={busy || checking.busy} onClick={remove}>
          <BusyText busy={checking.busy} idle={t('online.packs.remove')} />
        </Button>
      )}
      {removal && (
        <PackRemoveDialog
          ids={removal.ids}
          kept={removal.kept}
          items={items}
          onConfirm={() => deleteItems(removal.ids, { focusTo: () => packLanding(row.current) })}
          onClose={() => {
            setRemoval(null);
            land();
          }}
        />
      )}
    </div>
  );
}

/** @param {{ ids: string[], kept: number, items: Item[], onConfirm: () => Promise<unknown>, onClose: () => void }} props */
export function PackRemoveDialog({ ids, kept, items, onConfirm, onClose }) {
  const t = useTranslate();
  const [working, setWorking] = useState(false);
  const names = ids.map((id) => items.find((i) => i.id === id)?.name ?? id);
  const run = async () => {
    setWorking(true);
    try {
      await onConfirm();
    } finally {
      setWorking(false);
      onClose();
    }
  };
  const close = () => !working && onClose();
  return createPortal(
    <Modal
      title={t('online.packs.remove')}
      onClose={close}
      footer={
        <>
          <Button variant="ghost" disabled={working} onClick={close}>
            {t('common.cancel')}
          </Button>
          <Button variant="pink" disabled={working} onClick={run}>
            <BusyText busy={working} idle={t('online.packs.remove')} />
          </Button>
        </>
      }
    >
      <p>{t('online.packs.removeConfirm', { n: ids.length, kept })}</p>
      <ul className="pack-remove-list">
        {names.map((n, i) => (
          <li key={ids[i]}>{n}</li>
        ))}
      </ul>
    </Modal>,
    document.body,
  );
}

/** @param {{ look: PackLook, active: boolean }} props */
function LookView({ look, active }) {
  if (look.media) return <MediaThumb src={look.media.src} kind={look.media.kind} active={active} />;
  return (
    <span className="pack-look-emoji">
      <span className="pack-look-glyph">{look.emoji.emoji}</span>
      {look.emoji.label && <small className="muted">{look.emoji.label}</small>}
    </span>
  );
}

/**
 * @param {object} props
 * @param {PackInfo} props.pack
 * @param {Item[] | undefined} props.cards the pack's cards once read
 * @param {number} props.owned
 * @param {boolean} props.busy
 * @param {() => void} props.onLoad
 * @param {() => void} props.onOpen
 * @param {() => Promise<unknown> | void} props.onInstall
 */
function PackTile({ pack, cards, owned, busy, onLoad, onOpen, onInstall }) {
  const t = useTranslate();
  const status = useStatus();
  const { active, bind } = useHoverFocus();
  const ref = useRef(/** @type {HTMLLIElement | null} */ (null));
  const [inView, setInView] = useState(false);
  const { name, description } = packDisplayName(pack, t);

  useEffect(() => {
    const node = ref.current;
    if (!node || typeof IntersectionObserver === 'undefined') return undefined;
    const io = new IntersectionObserver((entries) => setInView(entries.some((e) => e.isIntersecting)), {
      rootMargin: '120px',
    });
    io.observe(node);
    return () => io.disconnect();
  }, []);
  useEffect(() => {
    if (inView && !cards) onLoad();
  }, [inView, cards, onLoad]);

  const looks = tileLooks(
    cards ? cards.map((c) => packCardLook(c, status)) : (pack.memes || []).map((m) => packMemeLook(m, status)),
  );
  return (
    <li
      ref={ref}
      className="panel pack-tile"
      data-pack={pack.id}
      {...bind}
      onClick={(e) => e.target === e.currentTarget && onOpen()}
    >
      <div className="pack-head">
        <span className="pack-emoji">{pack.emoji}</span>
        <strong>{name}</strong>
        {pack.languages?.length > 0 && pack.nameEn && pack.nameEn !== pack.name && (
          <small className="muted">{pack.nameEn}</small>
        )}
      </div>
      <p className="muted">{description}</p>
      <PackChips pack={pack} owned={owned} />
      <div className="pack-thumbs">
        {looks.map((l, i) => (
          <div key={i} className="pack-thumb">
            <LookView look={l} active={inView && active} />
          </div>
        ))}
      </div>
      <div className="row">
        <Button
          variant="sky"
          size="sm"
          data-pack-open
          aria-label={`${t('online.packs.open')}: ${name}`}
          onClick={onOpen}
        >
          {t('online.packs.open')} <Icon name="arrowRight" size="1rem" />
        </Button>
        <PackActions pack={pack} owned={owned} busy={busy} onInstall={onInstall} />
      </div>
    </li>
  );
}

// One audio element per detail; a play ends after its planned length even without a sound.
/** @param {Status | null} status @param {(message: string) => void} onError */
function usePackPreview(status, onError) {
  const audio = useRef(/** @type {HTMLAudioElement | null} */ (null));
  const timer = useRef(/** @type {import('../shared/clock.js').TimerId | undefined} */ (undefined));
  const [playing, setPlaying] = useState(/** @type {PackPlay | null} */ (null));
  const stop = useCallback(() => {
    silence(audio.current);
    clock.clearTimeout(timer.current);
    setPlaying(null);
  }, []);
  const play = useCallback(
    (/** @type {Item} */ card) => {
      stop();
      const plan = previewPlan(card);
      const token = {};
      setPlaying({ id: card.id, token, ms: plan.ms });
      timer.current = clock.setTimeout(stop, plan.ms);
      if (!plan.sound) return;
      if (!audio.current) audio.current = new Audio();
      const el = audio.current;
      el.src = packMediaUrl(status, plan.sound.file);
      el.volume = plan.sound.volume;
      try {
        el.currentTime = plan.sound.startS;
      } catch {
        // Some engines refuse seeking before the media is loaded; the play starts at 0 then.
      }
      Promise.resolve()
        .then(() => el.play())
        .catch((e) => {
          stop();
          onError(e?.message || String(e));
        });
    },
    [status, stop, onError],
  );
  useEffect(() => stop, [stop]);
  return { playing, play, stop };
}

/**
 * @param {object} props
 * @param {PackInfo} props.pack
 * @param {Item[] | undefined} props.cards
 * @param {number} props.owned
 * @param {boolean} props.busy
 * @param {(id: string) => boolean} props.isCardBusy
 * @param {() => void} props.onBack
 * @param {() => Promise<unknown> | void} props.onInstall
 * @param {(card: Item) => void} props.onInstallOne
 */
function PackDetail({ pack, cards, owned, busy, isCardBusy, onBack, onInstall, onInstallOne }) {
  const t = useTranslate();
  const items = useLibrary();
  const status = useStatus();
  const { notify } = useActions();
  const ref = useRef(/** @type {HTMLElement | null} */ (null));
  const { name, description } = packDisplayName(pack, t);
  const onError = useCallback((/** @type {string} */ msg) => notify(msg, 'error'), [notify]);
  const player = usePackPreview(status, onError);
  const ownedIds = useMemo(() => new Set((items || []).map((i) => i.id)), [items]);

  // The pack's name takes the focus: the Open button that was pressed is hidden with the list.
  const headRef = useRef(/** @type {HTMLHeadingElement | null} */ (null));
  useEffect(() => {
    ref.current?.scrollIntoView?.({ block: 'nearest' });
    headRef.current?.focus({ preventScroll: true });
  }, []);

  const back = () => {
    player.stop();
    onBack();
  };
  // Escape first stops a playing preview, then returns to the list; dialogs handle it first.
  const escape = useLatest(() => (player.playing ? player.stop() : onBack()));
  useEffect(() => {
    const onKey = (/** @type {KeyboardEvent} */ e) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      escape.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [escape]);

  return (
    <section ref={ref} className="pack-detail">
      <div className="row pack-crumbs">
        <Button variant="ghost" size="sm" onClick={back}>
          <Icon name="arrowLeft" size="1rem" /> {t('online.packs.back')}
        </Button>
        <span>/</span>
        <span>{name}</span>
      </div>
      <div className="pack-head">
        <span className="pack-emoji">{pack.emoji}</span>
        <h3 ref={headRef} tabIndex={-1}>
          {name}
        </h3>
      </div>
      <p className="muted">{description}</p>
      <PackChips pack={pack} owned={owned} />
      <PackActions pack={pack} owned={owned} busy={busy} onInstall={onInstall} />
      {!cards ? (
        <p className="muted">{t('common.loading')}</p>
      ) : (
        <>
          <p className="muted">{t('online.packs.previewHint')}</p>
          <ul className="pack-grid" aria-label={t('online.packs.memes')}>
            {cards.map((card) => (
              <PackMemeTile
                key={card.id}
                card={card}
                owned={ownedIds.has(card.id)}
                busy={busy || isCardBusy(card.id)}
                playing={player.playing?.id === card.id ? player.playing : null}
                onPlay={() => player.play(card)}
                onAdd={() => onInstallOne(card)}
              />
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

/** @param {Item} card */
const chatCommand = (card) => (card.triggers || []).find((tr) => tr.type === 'chatCommand')?.command;

/** @param {{ card: Item, owned: boolean, busy: boolean, playing: PackPlay | null, onPlay: () => void, onAdd: () => void }} props */
function PackMemeTile({ card, owned, busy, playing, onPlay, onAdd }) {
  const t = useTranslate();
  const status = useStatus();
  const { active, bind } = useHoverFocus();
  const caption = card.text?.template?.trim();
  const command = chatCommand(card);
  // Read as "Add Bruh": every meme of the pack has its own.
  const ids = useId();
  return (
    <li>
      <button
        type="button"
        className="pack-stage"
        aria-label={`${t('online.previewPlay')}: ${card.name}`}
        aria-pressed={Boolean(playing)}
        onClick={onPlay}
        {...bind}
      >
        <LookView look={packCardLook(card, status)} active={active} />
        {caption && <span className={`pack-caption pack-caption--${card.text?.style || 'impact'}`}>{caption}</span>}
        <span className="pack-play-badge">
          <Icon name={playing ? 'replay' : 'play'} size="1rem" />
        </span>
        {playing && <span className="pack-progress" style={{ animationDuration: `${playing.ms}ms` }} />}
      </button>
      <div className="row pack-meme-info">
        <span>{card.emoji}</span> <span id={`${ids}name`}>{card.name}</span>
        {command && (
          <span className="chip">
            <Icon name="chat" size="0.9rem" /> {command}
          </span>
        )}
        {owned ? (
          <span className="muted">{t('online.packs.inLibrary')}</span>
        ) : (
          <Button
            id={`${ids}add`}
            variant="yellow"
            size="sm"
            disabled={busy}
            onClick={onAdd}
            aria-labelledby={`${ids}add ${ids}name`}
          >
            <BusyText busy={busy} idle={t('online.packs.addOne')} />
          </Button>
        )}
      </div>
    </li>
  );
}

// Offered once at the top of the board: take away the starter cards nobody touched.
export const PackCleanupBanner = memo(function PackCleanupBanner() {
  const t = useTranslate();
  const settings = useSettings();
  const items = useLibrary();
  const { signedIn } = useLive();
  const { patchSettings, guard, deleteItems } = useActions();
  const [removable, setRemovable] = useState(/** @type {string[]} */ ([]));
  const checking = useBusyAction();
  const [removal, setRemoval] = useState(/** @type {Removal | null} */ (null));
  const pending = settings?.packCleanup === 'pending';

  useEffect(() => {
    if (!pending) return undefined;
    let live = true;
    removableIds({ signedIn, guard }, null).then((ids) => live && setRemovable(ids || []));
    return () => {
      live = false;
    };
  }, [pending, items, signedIn, guard]);

  if (!pending || !removable.length) return null;
  // A failed save was shown by the provider; the offer then stays.
  const done = () => patchSettings({ packCleanup: 'done' });
  const remove = () =>
    checking.run(async () => {
      const ids = await removableIds({ signedIn, guard }, null);
      if (!ids?.length) return;
      setRemoval({ ids, kept: items.filter((i) => String(i.id).startsWith('pack-')).length - ids.length });
    });
  return (
    <aside className="panel" role="status">
      <p>{t('online.packs.cleanupHint')}</p>
      <div className="row">
        <Button variant="pink" size="sm" disabled={checking.busy} onClick={remove}>
          {t('online.packs.remove')}
        </Button>
        <Button variant="ghost" size="sm" disabled={checking.busy} onClick={done}>
          {t('common.close')}
        </Button>
      </div>
      {removal && (
        <PackRemoveDialog
          ids={removal.ids}
          kept={removal.kept}
          items={items}
          onConfirm={async () => {
            if (await deleteItems(removal.ids)) await done();
          }}
          onClose={() => setRemoval(null)}
        />
      )}
    </aside>
  );
});
