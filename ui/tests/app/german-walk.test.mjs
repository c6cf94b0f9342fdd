// The real application tried as a new streamer would, in German, against the loopback tip-service
// stand-in and with no overlay page open: a cooldown cleared and typed anew, a card sold and the
// stream started, a tip that arrives with nothing to show it on. Each step's screen is kept (a
// screenshot and what it read) in the artefacts folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, shellInSight, skipApp, until, wav } from '../lib/app.mjs';
import { startFakeTips } from '../../../tests/web/lib/fake-tips.mjs';

const CLEAR = '\uE009a\uE009\uE003';
const TAB = '\uE004';
const de = JSON.parse(readFileSync(new URL('../../src/i18n/tables/de.json', import.meta.url)));
const artefacts = process.env.QUIBBET_UI_ARTEFACTS || join(process.cwd(), 'artefacts');

// Runs in the page: the text of the first element matching the selector whose text holds `has`.
const textOf = `const e = [...document.querySelectorAll(arguments[0])].find((n) => n.textContent.includes(arguments[1] ?? ''));
  return e ? e.textContent.trim() : null;`;
const clickText = `const e = [...document.querySelectorAll(arguments[0])].find((n) => n.textContent.trim() === arguments[1]);
  if (e) e.click(); return !!e;`;

test(
  'in German with the tip stand-in: cooldown, selling and going live, a tip with no overlay',
  { skip: skipApp },
  async (t) => {
    const tips = await startFakeTips();
    tips.currency = 'eur';
    t.after(() => tips.stop());
    const app = await launchApp({
      settings: { language: 'de', tipsEnabled: true, tips: { trunePlayer: true } },
      env: { QUIBBET_TIP_API_BASE: tips.base },
    });
    t.after(() => app.close());
    mkdirSync(artefacts, { recursive: true });
    const seen = [];
    // Each step's reading, and a screenshot with the places it read brought into sight.
    const step = async (name, what, ...places) => {
      seen.push({ step: name, ...what });
      t.diagnostic(`${name}: ${JSON.stringify(what)}`);
      for (const [i, place] of (places.length ? places : [null]).entries()) {
        if (place) await app.exec('document.querySelector(arguments[0])?.scrollIntoView({ block: "center" })', place);
        writeFileSync(join(artefacts, `german-walk-${seen.length}${i ? `-${i + 1}` : ''}.png`), await app.screenshot());
      }
    };
    await shellInSight(app);
    // What the window says once it is in sight: German from its first moment.
    const firstSight = await until('the window in sight', () =>
      app.exec(`return document.documentElement.classList.contains('is-starting') ? null
        : document.querySelector('.sidebar').textContent`),
    );
    await step('started', { german: firstSight.includes(de['nav.settings']) });
    assert.ok(firstSight.includes(de['nav.settings']), firstSight);
    // A sound of the streamer's own, dropped on the window (the starter pack brings a "Ding" too).
    const file = join(app.root, 'Glocke.wav');
    writeFileSync(file, wav(2));
    await app.exec('window.__quibbet.__event("drag-drop", { type: "drop", paths: [arguments[0]] })', file);
    const ding = await until('the card', async () =>
      (await app.invoke('get_library')).find((c) => c.name === 'Glocke'),
    );
    const told = await until('the import toast', () =>
      app.exec('return document.querySelector(".toasts .toast--ok")?.textContent || null'),
    );
    await step('dropped', { toast: told }, '.toasts');
    assert.equal(told, de['library.importedOne'].replace('{name}', 'Glocke'));
    await until('the tip session', () => tips.playerConnected());
    const nav = (i) => app.exec('document.querySelectorAll(".sidebar .nav-btn")[arguments[0]].click()', i);

    // The stream view first, as a newcomer looks around: the default setup is made there.
    await nav(2);
    await until('the default setup', async () => (await app.invoke('get_settings')).streamPresets?.length === 1);

    // 1. The per-viewer cooldown cleared and 90 typed.
    await nav(0);
    await until('the board', () => app.find(`li[data-card="${ding.id}"]`));
    await app.exec(
      `document.querySelector('li[data-card="${ding.id}"] button[aria-label="${de['common.edit']}"]').click()`,
    );
    await until('the editor', () => app.find('.modal .editor'));
    await app.exec('document.querySelectorAll(".editor-tabs button")[1].click()');
    await until('the cooldown field', () =>
      app.exec(
        `const l = [...document.querySelectorAll('.editor-pane:not([hidden]) label.field')].find((x) => x.querySelector('.label').textContent === arguments[0]);
       if (l) l.querySelector('input').id = 'walk-cooldown'; return !!l;`,
        de['editor.userCooldown'],
      ),
    );
    await app.click('#walk-cooldown');
    await app.type('#walk-cooldown', `${CLEAR}90`);
    const typed = await app.exec('return document.getElementById("walk-cooldown").value');
    await app.type('#walk-cooldown', TAB);
    const left = await app.exec('return document.getElementById("walk-cooldown").value');
    await step('cooldown', { typed, afterTab: left }, '#walk-cooldown');
    assert.deepEqual([typed, left], ['90', '90']);

    // 2. Sold for tips at 4,50 €, saved: the card joins the selected setup.
    await app.exec(
      `const l = [...document.querySelectorAll('.editor-inline--tip label')].find((x) => x.textContent.includes(arguments[0]));
     l.querySelector('input').click();`,
      de['editor.sellForTips'],
    );
    const price = `.editor-inline--tip input[aria-label="${de['editor.tipPrice']}"]`;
    await until('the price field', () => app.find(price));
    await app.exec(`document.querySelector('${price}').select()`);
    await app.type(price, '4,50');
    await app.exec('document.querySelector(".modal-foot .btn--yellow").click()');
    await until('the editor to close', async () => !(await app.find('.modal .editor')));
    await until('the card on the menu', () => tips.menu.find((m) => m.id === ding.id)?.price === 450);
    const setup = await until('the card in the setup', async () => {
      const s = (await app.invoke('get_settings')).streamPresets[0];
      return s.items?.includes(ding.id) && s;
    });
    assert.equal((await app.invoke('get_library')).find((c) => c.id === ding.id).userCooldownSecs, 90);
    await step('sold', {
      menu: tips.menu.map((m) => `${m.name} ${m.price} ${m.enabled}`),
      setup: setup.name,
      items: setup.items,
    });

    // The tip page (outside the app) puts Horn on sale too: going live names it first.
    const reads = tips.requests.filter((r) => r === 'GET /api/streamer').length;
    tips.setMenu([
      ...tips.menu,
      { id: 'horn', kind: 'meme', name: 'Horn', emoji: null, thumb: null, price: 300, enabled: true },
    ]);
    await until('the menu read again', () => tips.requests.filter((r) => r === 'GET /api/streamer').length > reads);
    await nav(2);
    await until('Go live', () => app.exec(clickText, '.stream-control button', de['live.session.start']));
    const named = await until('the entries named', () => app.exec(textOf, '.stream-sale-check span'));
    await step('go live asks', { text: named }, '.stream-sale-check');
    assert.equal(named, de['stream.offSaleOne'].replace('{name}', 'Horn').replace('{setup}', de['stream.default']));
    const profilesBefore = tips.requests.filter((r) => r === 'PUT /api/streamer/profile').length;
    await app.exec(clickText, '.stream-sale-check button', de['stream.offSaleAdd']);
    await until('the session', () => tips.session?.state === 'live');
    const running = await until('the running panel', () =>
      app.exec(textOf, '.stream-control .chip', de['live.session.live']),
    );
    const menu = tips.menu.map((m) => `${m.name} ${m.enabled}`);
    const profiles = tips.requests.filter((r) => r === 'PUT /api/streamer/profile').length - profilesBefore;
    await step('live', { chip: running, menu, profileUpdates: profiles }, '.stream-control');
    assert.deepEqual(menu, ['Glocke true', 'Horn true']);
    assert.equal(profiles, 1);

    // The stand-in has no record of the stream: the panel says so in German and keeps trying.
    const figures = await until('the figures line', async () => {
      // "Counting…" stands there until the first answer.
      const line = await app.exec(textOf, '.stream-control .failure-line', '');
      return line?.startsWith(de['stream.figuresFailed']) && line;
    });
    const detail = await app.exec(
      'const d = document.querySelector(".stream-control .failure-line details span"); return d && d.textContent;',
    );
    await step('figures', { line: figures, detail }, '.stream-control .failure-line');
    assert.ok(figures.startsWith(de['stream.figuresFailed']), figures);

    // 3. A tip of 4,50 € for the card while no overlay page is open.
    const seq = tips.alert({
      id: 'tip-1',
      itemId: ding.id,
      amount: 450,
      currency: 'eur',
      name: 'Mia',
      message: 'Hallo',
      test: false,
    });
    await until(
      'the tip tried twice',
      async () =>
        (await app.invoke('get_activity')).filter((e) => e.source?.type === 'trune' && e.source.seq === seq).length >=
        2,
    );
    const recent = await until('the recent tip', () =>
      app.exec(
        `const row = [...document.querySelectorAll('.tip-row')].find((r) => r.textContent.includes('Mia'));
       return row && { text: row.textContent, replay: !!row.querySelector('button') };`,
      ),
    );
    const log = await app.exec(
      `const row = [...document.querySelectorAll('.activity-row')].find((r) => r.textContent.includes('Mia'));
     return row && { outcome: row.querySelector('.activity-row__outcome-text').textContent,
       source: row.querySelector('.activity-row__source').textContent.trim(),
       repeats: !!row.querySelector('.activity-row__name .chip'),
       detail: row.querySelector('.activity-row__detail').textContent };`,
    );
    await step('tip waits', { recent, log }, '.tip-row', '.activity-row');
    assert.ok(recent.text.includes(de['activity.waiting']) && recent.text.includes('4,50\u00a0€'), recent.text);
    assert.equal(recent.replay, false);
    assert.deepEqual(
      { outcome: log.outcome, source: log.source, repeats: log.repeats },
      { outcome: de['activity.waiting'], source: 'Mia 4,50\u00a0€', repeats: false },
    );
    assert.match(log.detail, /^4,50\u00a0€ Trinkgeld von Mia/);
    writeFileSync(join(artefacts, 'german-walk.json'), JSON.stringify(seen, null, 2));
    tips.assertNoRepeats();
  },
);
