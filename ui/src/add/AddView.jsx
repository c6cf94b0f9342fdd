// The "add" view: own files, a direct link, a blank card, and the Find memes panel.
import { useCallback, useMemo, useRef, useState } from 'react';
import { useActions, useLibrary, useSettings } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { Part, usePart } from '../app/parts.jsx';
import { api, dialogOpen, openExternal } from '../app/bridge.js';
import { useCommand } from '../app/commands.js';
import { reads } from '../app/reads.js';
import { useBusyAction } from '../app/busy.js';
import { Button } from '../design/Button.jsx';
import { Icon } from '../design/Icon.jsx';
import { Modal } from '../design/Modal.jsx';
import { Field, SegmentedControl, Toggle } from '../design/FormControls.jsx';
import { BusyText } from '../design/KeptWords.jsx';
import { MediaThumb, useHoverFocus } from '../design/MediaThumb.jsx';
import { KeyPages } from '../shared/links.js';
import { importFilePaths } from '../app/import.js';
import { DropOverlay, useFileDrop } from '../app/FileDrop.jsx';
import { PackBrowser } from './PackBrowser.jsx';
import { PopularRecipes } from './PopularRecipes.jsx';
import { LicenseChip, usePreviewPlayer } from './preview.jsx';
import {
  MediaExtensions,
  ProviderNames,
  addedPages,
  formatClipLength,
  hasOwnKey,
  newCardTemplate,
  providerUsable,
  rateLimitedProvider,
} from './import-rules.js';
import './add.css';

/**
 * @typedef {import('../app/records.js').Item} Item
 * @typedef {import('../app/records.js').OnlineResult} OnlineResult
 * @typedef {import('./import-rules.js').Provider} Provider
 */
/**
 * A step of a search panel, run with the error guard: a rate limit goes to the panel's notice
 * and resolves undefined like any other failure.
 * @typedef {<T>(step: () => Promise<T>) => Promise<T | undefined>} RunLimited
 */

/** @param {{ onOpenSettings: () => void }} props */
export function AddView({ onOpenSettings }) {
  const CardEditor = usePart(Part.CardEditor);
  const t = useTranslate();
  const { guard, addItems, notify } = useActions();
  const [urlOpen, setUrlOpen] = useState(false);
  const [draft, setDraft] = useState(/** @type {Item | null} */ (null));
  const dropShown = useFileDrop(Boolean(draft) || urlOpen);

  const importFiles = async () => {
    const picked = await guard(() =>
      dialogOpen({
        multiple: true,
        directory: false,
        filters: [{ name: t('library.mediaFilter'), extensions: MediaExtensions }],
      }),
    );
    const paths = Array.isArray(picked) ? picked : picked ? [picked] : [];
    if (!paths.length) return;
    await importFilePaths({ guard, addItems, notify, t }, paths);
  };

  return (
    <div className="add-view">
      <div className="row add-own">
        <span>{t('add.own')}</span>
        <Button variant="yellow" size="sm" onClick={importFiles}>
          {t('library.import')}
        </Button>
        <Button variant="sky" size="sm" onClick={() => setUrlOpen(true)}>
          {t('library.fromUrl')}
        </Button>
        <Button variant="pink" size="sm" onClick={() => setDraft(newCardTemplate(t('library.newName')))}>
          {t('library.newCard')}
        </Button>
      </div>
      <FindMemes onOpenSettings={onOpenSettings} />
      {dropShown && <DropOverlay />}
      {urlOpen && <UrlImportDialog onClose={() => setUrlOpen(false)} />}
      {/* eslint-disable-next-line react-hooks/static-components -- a part is registered once per window, so its component never changes */}
      {draft && <CardEditor item={draft} onClose={() => setDraft(null)} />}
    </div>
  );
}

/** @param {{ onClose: () => void }} props */
export function UrlImportDialog({ onClose }) {
  const t = useTranslate();
  const { addItems, notify } = useActions();
  const [text, setText] = useState('');
  const { busy, run } = useBusyAction();
  const submit = async () => {
    const url = text.trim();
    if (!url) return;
    const item = await run(() => api.importUrl(url));
    if (!item) return;
    addItems([item]);
    notify(t('library.importedOne', { name: item.name }), 'ok');
    onClose();
  };
  const footer = (
    <>
      <Button variant="ghost" onClick={onClose}>
        {t('common.cancel')}
      </Button>
      <Button type="submit" variant="yellow" disabled={busy || !text.trim()}>
        <BusyText busy={busy} idle={t('library.urlAdd')} working={t('common.loading')} />
      </Button>
    </>
  );
  return (
    <Modal title={t('library.urlTitle')} onClose={onClose} onSubmit={submit} footer={footer}>
      <Field label={t('library.urlLabel')} hint={t('library.urlHint')}>
        <input
          className="input"
          type="url"
          placeholder="https://"
          autoFocus
          required
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
      </Field>
    </Modal>
  );
}

// run(step): a rate limit goes to the panel's notice instead of the error toast.
/** @param {(provider: Provider) => void} setLimited @returns {RunLimited} */
export function useRateLimitGuard(setLimited) {
  const { guard } = useActions();
  return useCallback(
    /** @template T @param {() => Promise<T>} step @returns {Promise<T | undefined>} */
    (step) =>
      guard(async () => {
        try {
          return await step();
        } catch (e) {
          const provider = rateLimitedProvider(e);
          if (!provider) throw e;
          setLimited(provider);
          return undefined;
        }
      }),
    [guard, setLimited],
  );
}

/** @param {{ onOpenSettings: () => void }} props */
function FindMemes({ onOpenSettings }) {
  const t = useTranslate();
  const settings = useSettings();
  const keys = useCommand(reads.builtinKeys);
  // A failed read was shown; the search then needs the streamer's own keys.
  const builtin = keys.loading ? null : { freesound: Boolean(keys.data?.freesound), giphy: Boolean(keys.data?.giphy) };
  const [source, setSource] = useState('packs');
  const [limited, setLimited] = useState(/** @type {Provider | null} */ (null));

  const runLimited = useRateLimitGuard(setLimited);

  let body;
  if (!settings || !builtin) body = <p className="muted">{t('common.loading')}</p>;
  else {
    const hasFreesound = providerUsable('freesound', settings, builtin);
    const hasGiphy = providerUsable('giphy', settings, builtin);
    const key = (/** @type {Provider} */ p) => <KeyNeededPanel provider={p} onOpenSettings={onOpenSettings} />;
    if (source === 'packs') body = <PackBrowser />;
    else if (source === 'popular')
      body = hasFreesound ? <PopularRecipes hasGiphy={hasGiphy} run={runLimited} /> : key('freesound');
    else if (source === 'freesound')
      body = hasFreesound ? <OnlineSearch key="freesound" provider="freesound" run={runLimited} /> : key('freesound');
    else body = hasGiphy ? <OnlineSearch key="giphy" provider="giphy" run={runLimited} /> : key('giphy');
  }

  const options = [
    ['packs', 'pack', 'online.packs'],
    ['popular', 'sparkle', 'online.popular'],
    ['freesound', 'speaker', 'online.sounds'],
    ['giphy', 'film', 'online.gifs'],
  ].map(([value, icon, label]) => ({
    value,
    label: (
      <>
        <Icon name={icon} size="1.1rem" /> {t(label)}
      </>
    ),
  }));

  return (
    <section className="panel online" aria-label={t('online.title')}>
      <h2 className="panel-title">{t('online.title')}</h2>
      {settings && builtin && (
        <SegmentedControl label={t('online.provider')} value={source} options={options} onChange={setSource} />
      )}
      {limited && (
        <RateLimitNotice provider={limited} onOpenSettings={onOpenSettings} onClose={() => setLimited(null)} />
      )}
      {body}
    </section>
  );
}

/** @param {string} url */
const openPage = (url) => openExternal(url).catch(() => {});

/** @param {{ provider: Provider, onOpenSettings: () => void }} props */
function KeyNeededPanel({ provider, onOpenSettings }) {
  const t = useTranslate();
  const name = ProviderNames[provider];
  return (
    <div className="panel online-key">
      <h3>
        <Icon name="key" size="1.2rem" /> {t('online.keyTitle', { provider: name })}
      </h3>
      <p>{t('online.keyBody', { provider: name })}</p>
      <div className="row">
        <Button variant="yellow" size="sm" onClick={() => openPage(KeyPages[provider])}>
          <Icon name="external" size="1rem" /> {t('online.keyGet')}
        </Button>
        <Button size="sm" onClick={onOpenSettings}>
          {t('nav.settings')}
        </Button>
      </div>
    </div>
  );
}

/** @param {{ provider: Provider, onOpenSettings: () => void, onClose: () => void }} props */
function RateLimitNotice({ provider, onOpenSettings, onClose }) {
  const t = useTranslate();
  const settings = useSettings();
  const name = ProviderNames[provider];
  const own = hasOwnKey(provider, settings);
  return (
    <div className="panel online-key" role="alert">
      <p>{t(own ? 'online.rateLimitOwn' : 'online.rateLimitShared', { provider: name })}</p>
      <div className="row">
        {!own && (
          <>
            <Button variant="yellow" size="sm" onClick={() => openPage(KeyPages[provider])}>
              <Icon name="external" size="1rem" /> {t('online.keyGet')}
            </Button>
            <Button size="sm" onClick={onOpenSettings}>
              {t('online.openSettings')}
            </Button>
          </>
        )}
        <Button variant="ghost" size="sm" onClick={onClose}>
          {t('common.close')}
        </Button>
      </div>
    </div>
  );
}

/** @param {{ provider: Provider, run: RunLimited }} props */
export function OnlineSearch({ provider, run }) {
  const t = useTranslate();
  const items = useLibrary();
  const { addItems, notify } = useActions();
  const [query, setQuery] = useState('');
  const [cc0Only, setCc0Only] = useState(true);
  const [page, setPage] = useState(1);
  const [results, setResults] = useState(/** @type {OnlineResult[] | null} */ (null));
  const [hasMore, setHasMore] = useState(false);
  // A newer search supersedes the one running (its answer is dropped), so the search keeps its
  // own busy state; each result is added once at a time.
  const [busy, setBusy] = useState(false);
  const counter = useRef(0);
  const adding = useBusyAction();
  const onPreviewError = useCallback(
    (/** @type {string} */ msg) => notify(t('common.error', { msg }), 'error'),
    [notify, t],
  );
  const player = usePreviewPlayer(onPreviewError);
  const added = useMemo(() => addedPages(items), [items]);
  const sounds = provider === 'freesound';

  /** @param {number} p the page */
  const search = async (p) => {
    player.stop();
    const mine = ++counter.current;
    setBusy(true);
    const answer = await run(() => api.searchOnline(provider, query.trim(), p, sounds ? !cc0Only : false));
    if (counter.current !== mine) return;
    setBusy(false);
    if (!answer) return;
    setResults(answer.results || []);
    setHasMore(Boolean(answer.hasMore));
    setPage(p);
  };

  /** @param {OnlineResult} hit */
  const add = async (hit) => {
    const item = await adding.run(() => api.importOnline(hit), hit.id);
    if (!item) return;
    addItems([item]);
    notify(t('online.addedToast', { name: item.name }), 'ok');
  };

  /** @param {OnlineResult} hit @returns {ResultProps} */
  const rowProps = (hit) => ({
    hit,
    added: added.has(hit.pageUrl),
    adding: adding.isBusy(hit.id),
    onAdd: () => add(hit),
  });

  let body;
  if (results === null) {
    body = (
      <div className="empty-state">
        <Icon name={sounds ? 'search' : 'film'} size="2.5rem" />
        <p className="muted">{t(sounds ? 'online.idleSounds' : 'online.idleGifs')}</p>
      </div>
    );
  } else if (!results.length) {
    body = (
      <div className="empty-state">
        <Icon name="shrug" size="2.5rem" />
        <p className="muted">{t(sounds && cc0Only ? 'online.noResultsCc0' : 'online.noResults')}</p>
      </div>
    );
  } else if (sounds) {
    body = (
      <ul className="online-sounds" aria-busy={busy}>
        {results.map((hit) => (
          <SoundResultRow
            key={hit.id}
            {...rowProps(hit)}
            playing={player.playingId === hit.id}
            onPreview={() => player.toggle(hit)}
          />
        ))}
      </ul>
    );
  } else {
    body = (
      <ul className="online-gifs" aria-busy={busy}>
        {results.map((hit) => (
          <GifResultTile key={hit.id} {...rowProps(hit)} />
        ))}
      </ul>
    );
  }

  return (
    <div>
      <form
        className="row online-search"
        onSubmit={(e) => {
          e.preventDefault();
          search(1);
        }}
      >
        <input
          type="search"
          aria-label={t('common.search')}
          placeholder={t(sounds ? 'online.placeholderSounds' : 'online.placeholderGifs')}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <Button type="submit" variant="yellow" disabled={busy}>
          <BusyText busy={busy} idle={t('common.search')} working={t('common.loading')} />
        </Button>
      </form>
      {sounds && (
        <div className="row">
          <Toggle checked={cc0Only} onChange={setCc0Only} label={t('online.cc0Only')} />
          {!cc0Only && <span className="muted">{t('online.ccbyNote')}</span>}
        </div>
      )}
      {body}
      {(results !== null || !sounds) && (
        <div className="row online-footer">
          {results !== null && (
            <>
              <Button size="sm" disabled={busy || page <= 1} onClick={() => search(page - 1)}>
                {t('online.prev')}
              </Button>
              <span>{t('online.page', { n: page })}</span>
              <Button size="sm" disabled={busy || !hasMore} onClick={() => search(page + 1)}>
                {t('online.next')}
              </Button>
            </>
          )}
          {!sounds && results !== null && <span className="muted">{t('online.giphyNote')}</span>}
          {!sounds && <span className="chip online-giphy">{t('online.poweredByGiphy')}</span>}
        </div>
      )}
    </div>
  );
}

/**
 * @typedef {{ hit: OnlineResult, added: boolean, adding: boolean, onAdd: () => void }} ResultProps
 */

/** @param {ResultProps & { playing: boolean, onPreview: () => void }} props */
function SoundResultRow({ hit, added, adding, onAdd, playing, onPreview }) {
  const t = useTranslate();
  const length = formatClipLength(hit.durationMs, t);
  return (
    <li className="online-sound">
      <Button
        variant={playing ? 'pink' : 'sky'}
        square
        round
        aria-label={t(playing ? 'online.previewStop' : 'online.previewPlay')}
        disabled={!hit.previewUrl}
        onClick={onPreview}
      >
        <Icon name={playing ? 'pause' : 'play'} size="1.1rem" />
      </Button>
      <div className="online-sound-body">
        <button
          type="button"
          className="link-btn"
          title={t('online.openPage', { provider: 'Freesound' })}
          onClick={() => openPage(hit.pageUrl)}
        >
          {hit.title}
        </button>
        <div className="row">
          <button type="button" className="link-btn muted" onClick={() => openPage(hit.pageUrl)}>
            {t('online.by', { author: hit.author })}
          </button>
          <LicenseChip licence={hit.license} />
          {length && <span className="muted">{length}</span>}
        </div>
        {hit.license === 'CC-BY-NC' && <p className="warn">{t('online.ncNote')}</p>}
      </div>
      <AddButton added={added} adding={adding} onAdd={onAdd} label={t('online.add')} busyText={t('common.loading')} />
    </li>
  );
}

/**
 * @param {{ added: boolean, adding: boolean, onAdd: () => void, label: string, busyText: string, text?: string, className?: string }} props
 */
function AddButton({ added, adding, onAdd, label, busyText, text, className }) {
  const t = useTranslate();
  if (added)
    return (
      <Button variant="mint" size="sm" className={className} disabled>
        {t('online.added')}
      </Button>
    );
  return (
    <Button variant="yellow" size="sm" className={className} disabled={adding} aria-label={label} onClick={onAdd}>
      <BusyText busy={adding} idle={text ?? label} working={busyText} />
    </Button>
  );
}

/** @param {ResultProps} props */
export function GifResultTile({ hit, added, adding, onAdd }) {
  const t = useTranslate();
  const { active, bind } = useHoverFocus();
  return (
    <li className="online-gif" {...bind}>
      <MediaThumb src={hit.previewUrl || hit.downloadUrl} kind="image" active={active} alt={hit.title} />
      <AddButton
        className="online-gif-add"
        added={added}
        adding={adding}
        onAdd={onAdd}
        label={`${t('online.add')}: ${hit.title}`}
        busyText="…"
        text={`+ ${t('online.addShort')}`}
      />
    </li>
  );
}
