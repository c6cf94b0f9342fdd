// The real application at its smallest size, 960×640, against the loopback tip-service stand-in
// made to fail each call the screens make, in Ukrainian, Czech and German: a server's failure with
// its own sentence, a 503 with none, and a refusal with a code the app has no line for. The
// service's sentence never stands outside "Details"; a price or minimum typed during a server's
// failure stays and reaches the service by itself once it answers again, with "Try again" there
// meanwhile; a waiting tip offers no replay; nothing goes past the window's edge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, shellInSight, skipApp, until, wav } from '../lib/app.mjs';
import { startFakeTips } from '../../../tests/web/lib/fake-tips.mjs';

const TAB = '\uE004';
const MENU = 'PATCH /api/streamer/menu';
const PROFILE = 'PUT /api/streamer/profile';
const RECORD = 'GET /api/streamer';
const table = (code) => JSON.parse(readFileSync(new URL(`../../src/i18n/tables/${code}.json`, import.meta.url)));

// The three ways the service fails, each with a sentence of its own the windows must not show.
const serverError = (said) => ({ status: 500, body: { error: { code: 'internal', message: said } } });
const unavailable = () => ({ status: 503, body: '' });
const refused = (said) => ({ status: 422, body: { error: { code: 'shard_refused', message: said } } });

// Runs in the page: what the window shows outside every "Details", and what sticks out past its
// right edge: a shown element beyond it that no ancestor clips, or a box that scrolls sideways.
const OUTSIDE_DETAILS = `const copy = document.body.cloneNode(true);
  for (const d of copy.querySelectorAll('details')) d.remove();
  return copy.textContent;`;
const PAST_EDGE = `const w = document.documentElement.clientWidth;
  const out = [];
  const name = (e) => (typeof e.className === 'string' && e.className ? e.className : e.tagName);
  for (const e of document.querySelectorAll('body *')) {
    if (!e.checkVisibility({ visibilityProperty: true })) continue;
    const style = getComputedStyle(e);
    if (/auto|scroll/.test(style.overflowX) && e.scrollWidth > e.clientWidth + 1) out.push(name(e) + ' scrolls sideways');
    const r = e.getBoundingClientRect();
    if (!r.width || r.right <= w + 1) continue;
    let clipped = false;
    for (let a = e.parentElement; a && !clipped; a = a.parentElement)
      clipped = /hidden|clip|auto|scroll/.test(getComputedStyle(a).overflowX) && a.getBoundingClientRect().right <= w + 1;
    if (!clipped) out.push(name(e) + ' ' + Math.round(r.right));
  }
  return out.slice(0, 8);`;
// Runs in the page: the Details of the newest toast, or of the place named.
const DETAILS_OF = `return [...document.querySelectorAll(arguments[0] + ' details span')].map((s) => s.textContent);`;
// Runs in the page: the error toast whose Details hold the given words, as it reads.
const TOAST_SAYING = `const toast = [...document.querySelectorAll('.toast--error')].find((e) =>
    [...e.querySelectorAll('details span')].some((s) => s.textContent === arguments[0]));
  return toast ? { text: toast.querySelector('.toast__text').textContent,
    details: [...toast.querySelectorAll('details span')].map((s) => s.textContent) } : null;`;
const clickEnabled = `const e = [...document.querySelectorAll(arguments[0])].find((n) => n.textContent.trim() === arguments[1] && !n.disabled);
  if (e) e.click(); return !!e;`;
const clickText = `const e = [...document.querySelectorAll(arguments[0])].find((n) => n.textContent.trim() === arguments[1]);
  if (e) e.click(); return !!e;`;

test(
  'every failing call of the tip screens in uk, cs and de: app lines, Details, a kept price, no overflow',
  { skip: skipApp },
  async (t) => {
    const tips = await startFakeTips();
    tips.currency = 'eur';
    t.after(() => tips.stop());
    const app = await launchApp({
      settings: { language: 'uk', tipsEnabled: true, tips: { trunePlayer: true } },
      env: { QUIBBET_TIP_API_BASE: tips.base },
    });
    t.after(() => app.close());
    await shellInSight(app);
    await app.resize(960, 640);
    await until('the window at 960 wide', () => app.exec('return window.innerWidth <= 960'));
    const file = join(app.root, 'Horn.wav');
    writeFileSync(file, wav(2));
    await app.exec('window.__quibbet.__event("drag-drop", { type: "drop", paths: [arguments[0]] })', file);
    const card = await until('the card', async () => (await app.invoke('get_library')).find((c) => c.name === 'Horn'));
    await until('the tip session', () => tips.playerConnected());
    tips.setMenu([{ id: card.id, kind: 'meme', name: 'Horn', emoji: null, thumb: null, price: 300, enabled: true }]);
    const price = () => tips.menu.find((m) => m.id === card.id)?.price;
    const nav = (i) => app.exec('document.querySelectorAll(".sidebar .nav-btn")[arguments[0]].click()', i);
    const field = '.viewers-price input';
    const walk = [];
    // Each screen's reading: what it showed, and what went past the edge.
    const seen = async (lang, screen, said, shown = '') => {
      const outside = await app.exec(OUTSIDE_DETAILS);
      const past = await app.exec(PAST_EDGE);
      walk.push({ lang, screen, shown, past });
      t.diagnostic(`${lang} ${screen}: ${JSON.stringify({ shown, past })}`);
      if (said) assert.ok(!outside.includes(said), `${lang} ${screen}: the service's sentence outside Details`);
      assert.deepEqual(past, [], `${lang} ${screen}: past the window's edge`);
    };
    const typePrice = async (text) => {
      await app.exec(`document.querySelector('${field}').select()`);
      await app.type(field, `${text}${TAB}`);
    };

    // A minimum per language, each another than the last and under every price typed below.
    const minimums = { uk: ['1,5', 150], cs: ['2', 200], de: ['2,5', 250] };
    for (const lang of ['uk', 'cs', 'de']) {
      const tr = table(lang);
      const settings = await app.invoke('get_settings');
      await app.invoke('save_settings', { settings: { ...settings, language: lang } });
      await until(`the window in ${lang}`, () =>
        app.exec('return document.documentElement.lang === arguments[0]', lang),
      );

      // The tip menu: a price typed during a server's failure stays, the app says so in its words
      // with "Try again", and nothing pressed, the price reaches the service once it answers.
      await nav(3);
      await until('the tip menu', () => app.find(field));
      const said500 = `Menu store unavailable (shard ${lang})`;
      const from = tips.bodies.length;
      const sentWith = (minor) =>
        tips.bodies
          .slice(from)
          .filter((b) => b.request === MENU && JSON.parse(b.body).ops?.some((op) => op.set?.price === minor)).length;
      // Down for the first send and the first resend: "Try again" stays up through both.
      tips.failNext(MENU, serverError(said500), 2);
      await typePrice('3,75');
      await until('the failed save with Try again', () =>
        app.exec(
          `return !!document.querySelector(".tipmenu-save .error-text:not(.is-off)") &&
            [...document.querySelectorAll('.tipmenu-save ~ button')].some((b) => b.textContent.trim() === arguments[0])`,
          tr['stream.retry'],
        ),
      );
      assert.equal(await app.exec(`return document.querySelector('${field}').value`), '3,75');
      await seen(lang, 'tip menu, 500', said500, await app.text('.tipmenu-save .error-text'));
      await until('the typed price sent again by itself', () => price() === 375);
      assert.equal(sentWith(375), 3, 'the price refused twice by the 500, then sent again once more');
      assert.equal(await app.exec(`return document.querySelector('${field}').value`), '3,75');

      // A 503 with no words of its own: the same, and the next edit carries it.
      tips.failNext(MENU, unavailable());
      await typePrice('4,25');
      await until('the failed save', () =>
        app.exec('return !!document.querySelector(".tipmenu-save .error-text:not(.is-off)")'),
      );
      await seen(lang, 'tip menu, 503', '', await app.text('.tipmenu-save .error-text'));
      await app.exec(clickText, '.tipmenu-save ~ button', tr['stream.retry']);
      await until('the price after a 503', () => price() === 425);

      // A refusal with a code the app has no line for: the general line at the price, the typed
      // text kept and marked, the service's sentence nowhere outside Details.
      const saidNo = `Shard ${lang} refuses this price`;
      tips.failNext(MENU, refused(saidNo));
      await typePrice('4,5');
      const line = await until('the line at the price', () => app.text('.viewers-price .error-text'));
      assert.equal(line, tr['live.error.service']);
      assert.equal(await app.exec(`return document.querySelector('${field}').value`), '4,5');
      await seen(lang, 'tip menu, refused', saidNo, line);
      assert.equal(price(), 425);

      // The tip page cannot be read: the banner in the app's words, the sentence behind Details.
      const saidRead = `Database connection lost (${lang})`;
      tips.failNext(RECORD, serverError(saidRead), 3);
      tips.setMenu(tips.menu);
      const banner = await until('the banner', () => app.text('.viewers-alert .failure-line__text'));
      assert.equal(banner, tr['tips.loadError'].replace('{msg}', tr['live.error.service']));
      assert.deepEqual(await app.exec(DETAILS_OF, '.viewers-alert'), [saidRead]);
      await seen(lang, 'viewers banner', saidRead, banner);
      await until('the banner gone', async () => {
        await app.exec(clickText, '.viewers-alert button', tr['stream.retry']);
        return !(await app.find('.viewers-alert'));
      });

      // The rules: a minimum typed during a server's failure stays as typed, marked, with "Try
      // again", and reaches the service by itself.
      await app.exec(clickText, '.segmented button, [role=radio], button', tr['viewers.tab.rules']);
      await until('the minimum', () => app.find('#rules-min'));
      const saidRules = `Profile store is read-only (${lang})`;
      tips.failNext(PROFILE, serverError(saidRules), 2);
      const [minText, minMinor] = minimums[lang];
      await app.exec('document.querySelector("#rules-min").select()');
      await app.type('#rules-min', `${minText}${TAB}`);
      const rulesToast = await until('the toast', () => app.exec(TOAST_SAYING, saidRules));
      await until('the minimum marked, with Try again', () =>
        app.exec(
          `return [...document.querySelector('#rules-min').closest('.row').querySelectorAll('[role=alert] button')]
            .some((b) => b.textContent.trim() === arguments[0])`,
          tr['stream.retry'],
        ),
      );
      assert.equal(await app.exec('return document.querySelector("#rules-min").value'), minText);
      assert.equal(rulesToast.text, tr['live.error.service']);
      // The Details open on a line of their own, as wide as the toast.
      const widths = await app.exec(
        `const toast = [...document.querySelectorAll('.toast--error')].find((e) =>
          e.querySelector('details span')?.textContent === arguments[0]);
        toast.querySelector('details').open = true;
        return [toast.clientWidth, toast.querySelector('details > span').getBoundingClientRect().width];`,
        saidRules,
      );
      assert.ok(widths[1] > widths[0] / 2, `Details ${widths[1]} px in a toast of ${widths[0]} px`);
      await seen(lang, 'rules, 500', saidRules, rulesToast.text);
      await until('the typed minimum saved by itself', () => tips.settings.minAmount === minMinor);
      assert.equal(await app.exec('return document.querySelector("#rules-min").value'), minText);
      await app.exec(clickText, '.segmented button, [role=radio], button', tr['viewers.tab.what']);

      // Go live: the sale step fails at the server; then the session's start is refused.
      await nav(2);
      const saidSale = `Sale shard down (${lang})`;
      tips.failNext(MENU, serverError(saidSale));
      await until('Go live', () => app.exec(clickEnabled, '.stream-control button', tr['live.session.start']));
      const sale = await until('the sale step toast', () => app.exec(TOAST_SAYING, saidSale));
      assert.ok(sale.text.includes(tr['stream.step.sale'].slice(1)), sale.text);
      assert.ok(sale.text.includes(tr['live.error.service']), sale.text);
      assert.deepEqual(sale.details, [saidSale]);
      assert.equal(tips.session, null);
      await seen(lang, 'go live, sale step', saidSale, sale.text);

      // The session's start refused with a word the app has no line for.
      const word = `shard_busy_${lang}`;
      tips.failNext('WS live', { error: word });
      await until('Go live again', () => app.exec(clickEnabled, '.stream-control button', tr['live.session.start']));
      const start = await until('the start toast', () => app.exec(TOAST_SAYING, word));
      assert.equal(start.text, tr['common.error'].replace('{msg}', tr['live.error.service']));
      await seen(lang, 'go live, start refused', word, start.text);
    }

    // In the card editor the tip page that cannot be read says so in the app's words too.
    const de = table('de');
    const saidEditor = 'Database connection lost (editor)';
    tips.failNext(RECORD, serverError(saidEditor), 3);
    tips.setMenu(tips.menu);
    await nav(0);
    await until('the editor', async () => {
      await app.exec(
        `document.querySelector('li[data-card="${card.id}"] button[aria-label="${de['common.edit']}"]')?.click()`,
      );
      return app.find('.modal .editor');
    });
    await app.exec('document.querySelectorAll(".editor-tabs button")[1].click()');
    const editorLine = await until('the editor banner', () => app.text('.modal .form-error .failure-line__text'));
    assert.equal(editorLine, de['tips.loadError'].replace('{msg}', de['live.error.service']));
    assert.deepEqual(await app.exec(DETAILS_OF, '.modal .form-error'), [saidEditor]);
    await seen('de', 'editor banner', saidEditor, editorLine);
    await until('the banner gone', async () => {
      await app.exec(clickText, '.modal .form-error button', de['editor.obs.retry']);
      return !(await app.find('.modal .form-error'));
    });
    await app.exec(clickText, '.modal button', de['common.cancel']);
    await app.exec('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))');
    await until('the editor closed', async () => !(await app.find('.modal .editor')));

    // Live: the running panel's sale switch fails at the server; the switch stays as it was.
    await nav(2);
    await until('Go live', () => app.exec(clickEnabled, '.stream-control button', de['live.session.start']));
    await until('the session', () => tips.session?.state === 'live');
    await until('the running panel', () => app.find('.stream-control > details'));
    const saidFlip = 'Sale switch shard down';
    tips.failNext(MENU, serverError(saidFlip));
    // The panel's actions run one at a time: the switch is pressed once Go live has finished,
    // which "End stream" being pressable again tells.
    await until('Go live finished', () =>
      app.exec(
        `return [...document.querySelectorAll('.stream-control button')].some((b) => b.textContent.trim() === arguments[0] && !b.disabled)`,
        de['stream.end'],
      ),
    );
    await app.exec(`const d = document.querySelector('.stream-control > details');
      d.open = true;
      d.querySelector('input').click();`);
    const flip = await until('the switch toast', () => app.exec(TOAST_SAYING, saidFlip));
    assert.equal(flip.text, de['common.error'].replace('{msg}', de['live.error.service']));
    assert.equal(await app.exec('return document.querySelector(".stream-control > details input").checked'), true);
    await seen('de', 'running panel, sale switch', saidFlip, flip.text);

    // A tip that waits for the overlay (none is open): its log row offers no replay.
    const seq = tips.alert({ id: 'tip-w', itemId: card.id, amount: 450, currency: 'eur', name: 'Mia', test: false });
    await until('the tip waiting', async () =>
      (await app.invoke('get_activity')).some((e) => e.source?.type === 'trune' && e.source.seq === seq),
    );
    const row = await until('the waiting row', () =>
      app.exec(`const row = [...document.querySelectorAll('.activity-row')].find((r) => r.textContent.includes('Mia'));
        return row && { waiting: row.querySelector('.activity-row__outcome-text').textContent, replay: !!row.querySelector('button') };`),
    );
    assert.deepEqual(row, { waiting: table('de')['activity.waiting'], replay: false });
    await seen('de', 'log, waiting tip', '', row.waiting);
    const artefacts = process.env.QUIBBET_UI_ARTEFACTS || join(process.cwd(), 'artefacts');
    mkdirSync(artefacts, { recursive: true });
    writeFileSync(join(artefacts, 'tip-failures-walk.json'), JSON.stringify(walk, null, 2));
    tips.assertNoRepeats();
  },
);
