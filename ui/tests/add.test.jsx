import { afterEach, describe, expect, test, vi } from 'vitest';
import { act } from 'react';
import { useLibrary } from '../src/app/provider.jsx';
import { LanguageList, makeTranslator } from '../src/i18n/index.js';
import { AddView } from '../src/add/AddView.jsx';
import { PackBrowser, PackCleanupBanner } from '../src/add/PackBrowser.jsx';
import { importFilePaths } from '../src/app/import.js';
import { formatClipLength, providerUsable, rateLimitedProvider, recipeCard } from '../src/add/import-rules.js';
import { packLanguage, previewPlan, speaksBrowserLanguage, splitPacks } from '../src/add/packs.js';
import { RecipeCatalogue } from '../src/add/recipes.js';
import { installFakeHost } from './fake-host.js';
import { mountApp, toastTexts } from './app-host.jsx';
import { settle, click } from './render.js';
import { screen } from './roles.js';

const t = makeTranslator('en');

afterEach(() => {
  delete window.__quibbet;
  document.body.innerHTML = '';
});

// The library as the provider holds it.
const library = { items: [] };
function LibraryProbe() {
  // eslint-disable-next-line react-hooks/immutability -- a probe hands what the hook gives to the test
  library.items = useLibrary();
  return null;
}
const mount = (options, el) =>
  mountApp(
    <>
      <LibraryProbe />
      {el}
    </>,
    options,
  );

const yes = () =>
  click([...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === t('editor.yes')));

const buttons = () => [...document.querySelectorAll('button')];
const button = (name) => buttons().find((b) => b.textContent.trim() === name);
const calls = (host, cmd) => host.calls.filter((c) => c.cmd === cmd);

const submit = (form) =>
  act(async () => {
    form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  });

describe('file import', () => {
  test.each([
    [[], ['e1', 'e2', 'e3', 'e4'], 'Added 0, 4 failed: e1; e2; e3; …', 'error', { report: true }],
    [[], ['bad zip'], 'Added 0, 1 failed: bad zip', 'error', { report: true }],
    // Files the streamer can replace: no bug report; one fault of the app among them: Report.
    [
      [],
      ['err.import.unsupported{"name":"notes","ext":"txt"}', 'err.import.notSound{"name":"cut.wav"}'],
      'Added 0, 2 failed: notes: unsupported file type .txt; cut.wav: no playable sound in this file (it is damaged, cut off or not really audio)',
      'error',
      { report: false },
    ],
    [
      [],
      ['err.import.notZip{"name":"a.zip"}', 'err.import.failed{"name":"b"}'],
      'Added 0, 2 failed: a.zip: not a valid ZIP archive; b: could not be imported',
      'error',
      { report: true },
    ],
    [[{ id: 'a', name: 'Horn' }], [], 'Added “Horn”', 'ok'],
    [
      [
        { id: 'a', name: 'A' },
        { id: 'b', name: 'B' },
      ],
      [],
      'Added 2 cards',
      'ok',
    ],
  ])('items %j with errors %j toast %s', async (items, errors, text, kind, options) => {
    installFakeHost({ handlers: { import_files: () => ({ items, errors }) } });
    const ctx = { t, notify: vi.fn(), addItems: vi.fn(), guard: (op) => op() };
    await importFilePaths(ctx, ['/x/1', '/x/2']);
    expect(ctx.notify).toHaveBeenCalledWith(...[text, kind, options].filter(Boolean));
    expect(ctx.addItems).toHaveBeenCalledTimes(items.length ? 1 : 0);
  });

  // The back end refuses an import where every file failed, with the files' problems joined.
  test("an import where every file failed counts them as the partial import does; other failures stay the guard's", async () => {
    const joined =
      'err.import.unsupported{"name":"a.txt","ext":".txt"}; err.import.notSound{"name":"b; c.mp3"}; err.import.noMedia{"name":"d.zip"}; err.import.limit{"n":"200"}';
    installFakeHost({ handlers: { import_files: () => Promise.reject(joined) } });
    const guard = async (op) => {
      try {
        return await op();
      } catch (e) {
        guarded.push(e);
        return undefined;
      }
    };
    const guarded = [];
    const ctx = { t, notify: vi.fn(), addItems: vi.fn(), guard };
    await importFilePaths(ctx, ['/x/a.txt', '/x/b; c.mp3', '/x/d.zip']);
    const reasons = [
      t('err.import.unsupported', { name: 'a.txt', ext: '.txt' }),
      t('err.import.notSound', { name: 'b; c.mp3' }),
      t('err.import.noMedia', { name: 'd.zip' }),
      '…',
    ].join('; ');
    // Files the streamer picked: theirs to replace, so no bug report.
    expect(ctx.notify).toHaveBeenCalledWith(t('library.importPartial', { n: 0, failed: 4, reasons }), 'error', {
      report: false,
    });
    expect(guarded).toEqual([]);

    installFakeHost({ handlers: { import_files: () => Promise.reject('writing library.json: disk full') } });
    ctx.notify.mockClear();
    await importFilePaths(ctx, ['/x/a.mp3']);
    expect(guarded).toEqual(['writing library.json: disk full']);
    expect(ctx.notify).not.toHaveBeenCalled();
  });

  test('a cancelled picker imports nothing', async () => {
    const host = installFakeHost({
      handlers: { builtin_keys: () => ({ freesound: false, giphy: false }), list_packs: () => [] },
    });
    await mount({}, <AddView onOpenSettings={() => {}} />);
    await click(button('Import files'));
    await settle();
    expect(calls(host, 'open_dialog')[0].args.options.multiple).toBe(true);
    expect(calls(host, 'import_files')).toEqual([]);
  });

  test('the link dialog refuses spaces and stays open with the text on failure', async () => {
    const host = installFakeHost({
      handlers: {
        builtin_keys: () => ({}),
        list_packs: () => [],
        import_url: () => Promise.reject('not a media link'),
      },
    });
    await mount({}, <AddView onOpenSettings={() => {}} />);
    await click(button('From URL'));
    const input = document.querySelector('input[type=url]');
    const setValue = async (v) =>
      act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, v);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    await setValue('   ');
    expect(button('Add').disabled).toBe(true);
    await setValue(' https://a.example/x.mp3 ');
    await submit(input.form);
    await settle();
    expect(calls(host, 'import_url')[0].args).toEqual({ url: 'https://a.example/x.mp3' });
    expect(toastTexts()).toEqual(['Something went wrong: not a media link']);
    // A url field drops the outer spaces itself.
    expect(document.querySelector('input[type=url]').value.trim()).toBe('https://a.example/x.mp3');
  });
});

const HIT = (id, extra = {}) => ({
  provider: 'freesound',
  id,
  title: `Sound ${id}`,
  author: 'ann',
  license: 'CC0',
  pageUrl: `https://fs.example/s/${id}`,
  previewUrl: '',
  downloadUrl: '',
  kind: 'audio',
  durationMs: 1200,
  ...extra,
});

async function openSource(options, handlers, label, onOpenSettings = () => {}) {
  const host = installFakeHost({
    handlers: { builtin_keys: () => ({ freesound: true, giphy: false }), list_packs: () => [], ...handlers },
  });
  await mount(options, <AddView onOpenSettings={onOpenSettings} />);
  await click(buttons().find((b) => b.textContent.includes(label)));
  return host;
}

describe('online search', () => {
  test('without any key both Popular and Sounds ask for one; a key of spaces is none', async () => {
    installFakeHost({ handlers: { builtin_keys: () => ({ freesound: false, giphy: false }), list_packs: () => [] } });
    await mount({ settings: { freesoundKey: '   ' } }, <AddView onOpenSettings={() => {}} />);
    for (const label of ['Popular', 'Sounds (Freesound)']) {
      await click(buttons().find((b) => b.textContent.includes(label)));
      expect(document.querySelector('.online-key h3').textContent).toContain('Freesound needs a free API key');
    }
  });

  test.each([
    ['', ['Get a free key', 'Open Settings', 'Close'], 'The shared Freesound key is busy'],
    ['mine', ['Close'], 'Your Freesound key hit its rate limit'],
  ])('a rate limit with own key %j offers %j', async (own, offered, text) => {
    const onOpenSettings = vi.fn();
    await openSource(
      { settings: { freesoundKey: own } },
      { search_online: () => Promise.reject('rate_limited: freesound') },
      'Sounds (Freesound)',
      onOpenSettings,
    );
    await submit(document.querySelector('form.online-search'));
    await settle();
    const notice = document.querySelector('[role=alert]');
    expect(notice.textContent).toContain(text);
    expect([...notice.querySelectorAll('button')].map((b) => b.textContent.trim())).toEqual(offered);
    expect(toastTexts()).toEqual([]);
    if (!own) {
      await click(button('Open Settings'));
      expect(onOpenSettings).toHaveBeenCalled();
    }
    await click(button('Close'));
    expect(document.querySelector('[role=alert]')).toBeNull();
  });

  test('a hit already in the library shows ✓ Added; another one can be added', async () => {
    const host = await openSource(
      { items: [{ id: 'c1', name: 'Old', license: { url: 'https://fs.example/s/1' } }] },
      {
        search_online: () => ({ results: [HIT('1'), HIT('2', { license: 'CC-BY-NC' })], hasMore: true }),
        import_online: () => ({ id: 'n', name: 'Sound 2' }),
      },
      'Sounds (Freesound)',
    );
    await submit(document.querySelector('form.online-search'));
    await settle();
    expect(calls(host, 'search_online')[0].args).toEqual({
      provider: 'freesound',
      query: '',
      page: 1,
      anyLicense: false,
    });
    const rows = [...document.querySelectorAll('.online-sound')];
    const addOf = (row) => [...row.querySelectorAll('button')].at(-1);
    expect(addOf(rows[0]).textContent).toBe('✓ Added');
    expect(addOf(rows[0]).disabled).toBe(true);
    expect(rows[1].textContent).toContain('Non-commercial');
    await click(addOf(rows[1]));
    await settle();
    expect(calls(host, 'import_online')[0].args.result.id).toBe('2');
    expect(toastTexts()).toEqual(['“Sound 2” added to your library']);
    expect(document.querySelector('.online-footer').textContent).toContain('Page 1');
    expect(button('Next →').disabled).toBe(false);
    expect(button('← Previous').disabled).toBe(true);
  });

  test('an answer to an older search is dropped', async () => {
    const pending = [];
    await openSource(
      {},
      { search_online: () => new Promise((resolve) => pending.push(resolve)) },
      'Sounds (Freesound)',
    );
    const form = document.querySelector('form.online-search');
    await submit(form);
    expect(button('Loading…').disabled).toBe(true);
    await submit(form);
    await act(async () => pending[1]({ results: [HIT('new')], hasMore: false }));
    await act(async () => pending[0]({ results: [HIT('old')], hasMore: false }));
    await settle();
    expect(document.querySelector('.online-sounds').textContent).toContain('Sound new');
    expect(document.querySelector('.online-sounds').textContent).not.toContain('Sound old');
  });

  test('quick add without a CC0 sound makes no card', async () => {
    const host = await openSource({}, { search_online: () => ({ results: [], hasMore: false }) }, 'Popular');
    const first = document.querySelector('.online-recipe');
    expect(first.textContent).toContain('Emotional Damage');
    await click([...first.querySelectorAll('button')].at(-1));
    await settle();
    expect(toastTexts()).toEqual(['No CC0 sound found for “punch”. Try Sounds search instead.']);
    expect(calls(host, 'import_online')).toEqual([]);
  });
});

describe('add rules', () => {
  test.each([
    [59940, '59.9 s long'],
    [59950, '1:00'],
    [75000, '1:15'],
    [null, null],
  ])('a length of %j ms reads %j', (ms, text) => {
    expect(formatClipLength(ms, makeTranslator('en'))).toBe(text);
  });

  test.each([
    ['rate_limited: giphy', 'giphy'],
    ['rate_limited:freesound ', 'freesound'],
    ['rate_limited: other', null],
    ['network down', null],
  ])('failure %j is a rate limit of %j', (text, provider) => expect(rateLimitedProvider(text)).toBe(provider));

  test('own keys count after trimming; a built-in key is enough', () => {
    expect(providerUsable('giphy', { giphyKey: '  ' }, { giphy: false })).toBe(false);
    expect(providerUsable('giphy', { giphyKey: ' k ' }, {})).toBe(true);
    expect(providerUsable('giphy', {}, { giphy: true })).toBe(true);
  });

  test('a recipe card tags, attributes and captions its sound card', () => {
    const recipe = RecipeCatalogue.find((r) => r.id === 'bruh');
    const card = {
      id: 'c',
      name: 'x',
      emoji: '🔊',
      tags: ['popular'],
      visual: { v: 1 },
      license: { source: 'freesound' },
      text: null,
    };
    const gif = { pageUrl: 'https://g.example/1', downloadUrl: 'https://g.example/1.gif', author: 'gifer' };
    const made = recipeCard(card, recipe, { author: '' }, gif, '   ');
    expect(made.tags).toEqual(['popular', 'reaction', 'recipe:bruh']);
    expect(made.license).toEqual({ source: 'giphy', license: 'GIPHY', url: 'https://g.example/1', author: 'gifer' });
    expect(made.text).toBeNull();
    expect(made.visual.source).toEqual({ type: 'url', url: 'https://g.example/1.gif', kind: 'image' });
    const plain = recipeCard(card, recipe, { author: 'a' }, null, ' hi ');
    expect(plain.license).toEqual({ source: 'freesound' });
    expect(plain.text).toEqual({ template: 'hi', style: 'impact' });
    expect(plain.visual.source).toEqual({ type: 'preset', preset: 'bigText', param: null });
  });
});

const meme = (i) => ({ itemId: `pack-g-${i}`, name: `M${i}`, emoji: '🎉', file: '', visual: null });
const PACK = (id, languages, n = 8) => ({
  id,
  name: id,
  nameEn: id,
  emoji: '📦',
  languages,
  description: 'd',
  vodSafe: true,
  memes: Array.from({ length: n }, (_, i) => meme(i)),
  installed: 0,
});

describe('sound packs', () => {
  test('a browser saying "no" is recommended the nb packs, after the packs for everyone', () => {
    const packs = [PACK('de', ['de']), PACK('nbp', ['nb']), PACK('global', [])];
    const language = packLanguage('no-NO', 'en', LanguageList);
    expect(language).toBe('nb');
    const { recommended, other } = splitPacks(packs, language);
    expect(recommended.map((p) => p.id)).toEqual(['global', 'nbp']);
    expect(other.map((p) => p.id)).toEqual(['de']);
    expect(speaksBrowserLanguage(packs[1], 'no')).toBe(true);
    expect(packLanguage('xx', 'de', LanguageList)).toBe('de');
  });

  test.each([
    [{ sound: null, visual: { durationMs: null } }, 3000, null],
    [{ sound: null, visual: { durationMs: 200 } }, 800, null],
    [{ sound: { file: 'a.mp3', startMs: 500, endMs: 2500, volume: 0.8, gainDb: 6 } }, 2000, 1],
    [{ sound: { file: 'a.mp3', durationMs: 1500, volume: 0.5, gainDb: 0 } }, 1500, 0.5],
  ])('preview of %j lasts %i ms at volume %j', (card, ms, volume) => {
    const plan = previewPlan(card);
    expect(plan.ms).toBe(ms);
    expect(plan.sound?.volume ?? null).toBe(volume);
  });

  test.each([
    [3, 'Add all missing (5)', 'Added 3/8', true],
    [8, null, null, true],
    [0, 'Add all (8)', null, false],
  ])('a pack of 8 with %i owned offers %j and chip %j', async (owned, install, chip, removable) => {
    installFakeHost({ handlers: { list_packs: () => [PACK('global', [])], pack_items: () => [] } });
    const items = Array.from({ length: owned }, (_, i) => ({ id: `pack-g-${i}`, name: `M${i}` }));
    await mount({ items }, <PackBrowser />);
    const tile = document.querySelector('.pack-tile');
    const texts = [...tile.querySelectorAll('button')].map((b) => b.textContent.trim());
    if (install) expect(texts).toContain(install);
    else expect(texts.some((x) => x.startsWith('Add all'))).toBe(false);
    expect(texts.includes('Remove pack')).toBe(removable);
    const chips = [...tile.querySelectorAll('.chip')].map((c) => c.textContent);
    expect(chips.includes(chip)).toBe(Boolean(chip));
  });

  test('installing the missing memes adds them and names the pack', async () => {
    const host = installFakeHost({
      handlers: {
        list_packs: () => [PACK('global', [])],
        install_pack: () => [{ id: 'pack-g-5' }, { id: 'pack-g-6' }],
      },
    });
    await mount({ items: [{ id: 'pack-g-0' }] }, <PackBrowser />);
    await click(button('Add all missing (7)'));
    await settle();
    expect(calls(host, 'install_pack')[0].args).toEqual({ id: 'global', itemIds: null });
    expect(library.items).toEqual([{ id: 'pack-g-0' }, { id: 'pack-g-5' }, { id: 'pack-g-6' }]);
    expect(toastTexts()).toEqual(['2 memes from “Global memes” added to your library']);
  });

  test("adding all and removing the pack take their button away: the focus goes to the tile's Open", async () => {
    installFakeHost({
      handlers: {
        list_packs: () => [PACK('global', [], 2)],
        install_pack: () => [{ id: 'pack-g-1', name: 'Oof' }],
        pack_removable: () => ['pack-g-0', 'pack-g-1'],
        delete_items: ({ ids }) => ({ batch: 'b1', items: ids.map((id) => ({ id })), undoMs: 15000 }),
      },
    });
    await mount({ items: [{ id: 'pack-g-0', name: 'Bruh' }] }, <PackBrowser />);
    const open = document.querySelector('.pack-tile button[aria-label="Open: Global memes"]');
    const addAll = button('Add all missing (1)');
    addAll.focus();
    await click(addAll);
    await settle();
    await settle();
    expect(button('Add all missing (1)')).toBeUndefined();
    expect(document.activeElement).toBe(open);

    const remove = button('Remove pack');
    remove.focus();
    await click(remove);
    await settle();
    const dialog = document.querySelector('[role=dialog]');
    await click([...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Remove pack'));
    await settle();
    await settle();
    expect(button('Remove pack')).toBeUndefined();
    expect(document.activeElement).toBe(open);
  });

  test('a pack with nothing removable only says so and deletes nothing', async () => {
    const host = installFakeHost({ handlers: { list_packs: () => [PACK('global', [])], pack_removable: () => [] } });
    await mount({ items: [{ id: 'pack-g-0' }] }, <PackBrowser />);
    await click(button('Remove pack'));
    await settle();
    expect(document.querySelector('[role=dialog]').textContent).toContain(t('online.packs.noneRemovable'));
    await yes();
    await settle();
    expect(calls(host, 'delete_items')).toEqual([]);
  });

  test('signed in, a failed menu read stops a removal before anything is asked', async () => {
    const host = installFakeHost({
      handlers: { list_packs: () => [PACK('global', [])], streamer_get: () => Promise.reject('offline') },
    });
    await mount({ items: [{ id: 'pack-g-0' }], signedIn: true }, <PackBrowser />);
    await click(button('Remove pack'));
    await settle();
    expect(calls(host, 'pack_removable')).toEqual([]);
    expect(document.querySelector('[role=dialog]')).toBeNull();
  });

  test('the removal dialog names the untouched cards and deletes them', async () => {
    const host = installFakeHost({
      handlers: {
        list_packs: () => [PACK('global', [])],
        pack_removable: () => ['pack-g-0', 'pack-gone'],
        delete_items: ({ ids }) => ({ batch: 'b1', items: ids.map((id) => ({ id })), undoMs: 15000 }),
      },
    });
    await mount(
      {
        items: [
          { id: 'pack-g-0', name: 'Bruh' },
          { id: 'pack-g-1', name: 'Oof' },
          { id: 'pack-g-2', name: 'Wow' },
        ],
      },
      <PackBrowser />,
    );
    await click(button('Remove pack'));
    await settle();
    const dialog = document.querySelector('[role=dialog]');
    expect(dialog.textContent).toContain('Remove 2 untouched cards? 1 edited, bound or paid-menu card stays.');
    expect([...dialog.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['Bruh', 'pack-gone']);
    await click([...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Remove pack'));
    await settle();
    // The delete flow sends only the cards the library holds.
    expect(calls(host, 'delete_items').map((c) => c.args.ids)).toEqual([['pack-g-0']]);
    expect(document.querySelector('[role=dialog]')).toBeNull();
  });

  test('the cleanup banner offers removal while pending and Close ends the offer', async () => {
    const app = await mountApp(<PackCleanupBanner />, {
      settings: { packCleanup: 'pending' },
      items: [{ id: 'pack-s-1', name: 'Bruh' }],
      handlers: { pack_removable: () => ['pack-s-1'] },
    });
    expect(app.calls('pack_removable')[0].args).toEqual({ id: null, protected: [] });
    const offer = () =>
      screen.queryAllByRole('status').find((s) => s.textContent.includes('Remove unused starter cards?')) ?? null;
    expect(offer()).not.toBeNull();
    await click(button('Close'));
    await settle();
    expect(app.calls('save_settings').map((c) => c.args.settings.packCleanup)).toEqual(['done']);
    expect(offer()).toBeNull();
  });
});

describe('reads of the add view', () => {
  test('opening Add three times reads the packs and the built-in keys once; a library event reads the packs again', async () => {
    const { MainShell } = await import('../src/shell/MainShell.jsx');
    const { MainViews } = await import('../src/screens.jsx');
    const { useActions } = await import('../src/app/provider.jsx');
    let actions;
    function Probe() {
      // eslint-disable-next-line react-hooks/globals -- a probe hands what the hook gives to the test
      actions = useActions();
      return null;
    }
    const app = await mountApp(
      <>
        <Probe />
        <MainShell views={MainViews} />
      </>,
      {
        handlers: {
          list_packs: () => [{ id: 'starter', name: 'Starter', memes: [], installed: 0 }],
          builtin_keys: () => ({ freesound: true, giphy: false }),
        },
      },
    );
    const open = async (view) => {
      await act(async () => actions.go(view));
      await settle();
    };
    for (let i = 0; i < 3; i++) {
      await open('add');
      expect(document.querySelector('.packs-list')).not.toBeNull();
      await open('memes');
    }
    expect([app.calls('list_packs').length, app.calls('builtin_keys').length]).toEqual([1, 1]);
    // Away from Add the answer is only dropped; shown, it is read again at once.
    await act(async () => app.host.emit('library', []));
    await settle();
    expect(app.calls('list_packs')).toHaveLength(1);
    await open('add');
    expect(app.calls('list_packs')).toHaveLength(2);
    await act(async () => app.host.emit('library', [{ id: 'pack-starter-1', name: 'Bruh' }]));
    await settle();
    expect([app.calls('list_packs').length, app.calls('builtin_keys').length]).toEqual([3, 1]);
  });
});
