// The real application on a library damaged in one middle card: every other card is offered at
// this start and the next, comes back onto the board without a reload (the first focused), and a
// reload or a later start offers nothing more. "Open folder" where no file manager is registered
// says so, with the folder's path to copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { byRole, launchApp, skipApp, until } from '../lib/app.mjs';

// library.json as the app writes it: each card on lines of its own, two spaces in.
const libraryText = (cards) =>
  '[\n  ' + cards.map((c) => JSON.stringify(c, null, 2).replace(/\n/g, '\n  ')).join(',\n  ') + '\n]';

const CARDS = [
  { id: 'card-a', name: 'Airhorn' },
  { id: 'card-b', name: 'Boing' },
  { id: 'card-c', name: 'Crickets' },
];

const bannerText = (app) => app.exec('return document.querySelector(".topbar-banner")?.textContent ?? ""');
const offered = (app) => app.exec(`return Boolean(${byRole('button', { name: 'Bring them back' })})`);

test(
  'a library damaged in one middle card: the others are offered until brought back, and shown at once',
  { skip: skipApp },
  async (t) => {
    // The middle card's record no longer reads; the cards around it are whole.
    const damaged = libraryText(CARDS).replace('"Boing"', '"Bo\u0001ing"');
    // No file manager registered anywhere the app looks: the shared data without its programs.
    const shared = mkdtempSync(join(tmpdir(), 'qb-no-apps-'));
    t.after(() => rmSync(shared, { recursive: true, force: true }));
    for (const entry of readdirSync('/usr/share'))
      if (entry !== 'applications') symlinkSync(join('/usr/share', entry), join(shared, entry));
    const noApps = { XDG_DATA_DIRS: shared };
    let app = await launchApp({ files: { 'library.json': damaged }, env: noApps });
    t.after(() => app.close());
    await until('the shell', () => app.exec('return Boolean(document.querySelector(".shell"))'));
    await until('the notice', async () => (await bannerText(app)).includes('Memes still whole in the kept file: 2.'));
    assert.ok(await offered(app));
    assert.equal((await app.invoke('get_library')).length, 0);

    // A restart before deciding offers the same cards again.
    await app.close({ keep: true });
    app = await launchApp({ again: app, env: noApps });
    await until('the notice again', async () => (await bannerText(app)).includes('set aside at an earlier start'));
    assert.ok((await bannerText(app)).includes('Memes still whole in the kept file: 2.'));

    await app.pressOn('.topbar-banner button', 'Bring them back');
    await until('the cards on the board', async () =>
      app.exec('return Boolean(document.querySelector("button[aria-label=\\"Play Airhorn\\"]"))'),
    );
    assert.ok(await app.exec('return Boolean(document.querySelector("button[aria-label=\\"Play Crickets\\"]"))'));
    await until('the first of them focused', async () =>
      app.exec('return document.activeElement?.closest("[data-card]")?.dataset.card === "card-a"'),
    );
    assert.ok((await bannerText(app)).includes('Memes brought back: 2.'));

    // A reload of the window offers nothing already brought back.
    await app.exec('location.reload()');
    await until('the shell after the reload', () => app.exec('return Boolean(document.querySelector(".shell"))'));
    await until('the status after the reload', async () => (await bannerText(app)).includes('Memes brought back: 2.'));
    assert.equal(await offered(app), false);

    // "Open folder" with no file manager: the reason and the path to copy.
    await app.pressOn('.topbar-banner button', 'Open folder');
    const alert = await until('the refusal', () =>
      app.exec('return document.querySelector(".topbar-banner [role=alert]")?.textContent ?? null'),
    );
    assert.ok(alert.includes('No file manager opened the folder. Its path:'), alert);
    assert.ok(alert.includes(app.data), alert);

    // The next start has the cards and offers nothing.
    await app.close({ keep: true });
    app = await launchApp({ again: app, env: noApps });
    await until('the cards after a restart', async () => (await app.invoke('get_library')).length === 2);
    await until('the shell', () => app.exec('return Boolean(document.querySelector(".shell"))'));
    assert.equal(await offered(app), false);
    assert.deepEqual(
      (await app.invoke('get_library')).map((c) => c.name),
      ['Airhorn', 'Crickets'],
    );
  },
);

test('"Don’t bring them back" asks first, and a decline holds at the next start', { skip: skipApp }, async (t) => {
  const damaged = libraryText(CARDS).replace('"Boing"', '"Bo\u0001ing"');
  let app = await launchApp({ files: { 'library.json': damaged } });
  t.after(() => app.close());
  await until('the notice', async () => (await bannerText(app)).includes('Memes still whole in the kept file: 2.'));
  await app.pressOn('.topbar-banner button', 'Don’t bring them back');
  await until('the question', async () => (await bannerText(app)).includes('The kept file stays in the data folder'));
  // Asking declined nothing yet: the offer is still there.
  assert.ok(await offered(app));
  await app.pressOn('.topbar-banner button', 'Leave them out');
  await until('the offer ended', async () => !(await offered(app)));
  await app.close({ keep: true });
  app = await launchApp({ again: app });
  await until('the shell', () => app.exec('return Boolean(document.querySelector(".shell"))'));
  assert.equal(await offered(app), false);
  assert.equal((await app.invoke('get_library')).length, 0);
  assert.ok(readdirSync(app.data).some((n) => n.startsWith('library.json.declined-')));
});
