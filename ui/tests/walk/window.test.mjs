// A walk through the real window as a streamer meets it: a person-paced click while a field loses
// the focus, the Viewers tabs, and the voice route's Linux guidance run against a private sound server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { byRole, dropSound, launchApp, openEditor, shellInSight, skipApp, until } from '../lib/app.mjs';
import { havePulse, startPulse } from '../lib/pulse.mjs';
import { NullSinkCommand } from '../../src/shared/links.js';

// A press on a control while the caption field has the focus: the blur that press causes must not
// move the control away before the release.
test(
  'a person-paced click lands while the caption field loses the focus: the tab switches and Save saves',
  { skip: skipApp },
  async (t) => {
    const app = await launchApp();
    t.after(() => app.close());
    await shellInSight(app);
    const card = await dropSound(app);
    await openEditor(app, card);
    const row = byRole('group', { name: 'Caption' });
    await app.exec(`const c = ${byRole('checkbox', { name: 'Show caption' }, row)}; if (!c.checked) c.click();`);
    // Marked for the driver's own clicks and typing, which take a CSS selector.
    await until('the caption field', () =>
      app.exec(
        `const e = ${byRole('textbox', { name: 'Text' }, row)}; e?.setAttribute('data-walk', 'caption'); return e && !e.disabled;`,
      ),
    );
    const caption = '[data-walk="caption"]';

    const focusCaption = async () => {
      await app.click(caption);
      await until('the caption focus', () =>
        app.exec('return document.activeElement === document.querySelector(arguments[0])', caption),
      );
    };
    await focusCaption();
    await app.pressOn('.editor-tabs button', 'How to trigger');
    await until('the trigger tab', () =>
      app.exec(
        'return document.querySelector(".editor-tabs button[aria-selected=true]")?.textContent.startsWith("How to trigger")',
      ),
    );

    await app.exec(
      '[...document.querySelectorAll(".editor-tabs button")].find((b) => b.textContent.startsWith("Main")).click()',
    );
    await focusCaption();
    await app.type(caption, ' again');
    await app.pressOn('.modal-foot button', 'Save');
    await until('the editor to close', async () => !(await app.find('.modal .editor')));
    const saved = (await app.invoke('get_library')).find((c) => c.id === card.id);
    assert.match(saved.text.template, / again$/);
  },
);

test('the Viewers tabs show only their own content: a hidden tab is not displayed', { skip: skipApp }, async (t) => {
  const app = await launchApp();
  t.after(() => app.close());
  await shellInSight(app);
  await app.exec(
    '[...document.querySelectorAll(".sidebar .nav-btn")].find((b) => b.textContent === "Viewers").click()',
  );
  await until('the Viewers tabs', () => app.find('.viewers .seg'));
  const shown = () =>
    app.exec(`const seen = (e) => !!e && getComputedStyle(e).display !== 'none' && e.getClientRects().length > 0;
              return { what: seen(${byRole('region', { name: 'What viewers can do', hidden: true })}), rules: seen(${byRole('region', { name: 'Rules', hidden: true })}) };`);
  assert.deepEqual(await shown(), { what: true, rules: false });
  await app.pressOn('.viewers .seg button', 'Rules');
  await until('the Rules tab', async () => (await shown()).rules);
  assert.deepEqual(await shown(), { what: false, rules: true });
});

test(
  "the voice route's Linux guidance makes a device the route offers as virtual",
  { skip: skipApp || (!havePulse && 'pulseaudio missing') },
  async (t) => {
    const pulse = await startPulse();
    t.after(() => pulse.stop());
    const app = await launchApp({ settings: { voiceChat: { enabled: true } }, env: { PULSE_SERVER: pulse.address } });
    t.after(() => app.close());
    await until('the shell', () => app.exec('return !!document.querySelector(".shell")'));
    await app.exec('window.location.search = "?window=settings&tab=sound"');
    const shown = await until('the guidance', () =>
      app.exec('return document.querySelector(".set-nullsink .code__value")?.textContent'),
    );
    assert.equal(shown, NullSinkCommand);
    assert.equal(await app.exec('return /BlackHole|virtual cable/i.test(document.body.textContent)'), false);
    // The command the streamer is shown, run as shown against this session's sound server.
    const [cmd, ...args] = NullSinkCommand.split(' ');
    assert.equal(cmd, 'pactl');
    pulse.pactl(...args);
    await until('the new device in the voice list', async () => {
      const list = await app.exec(
        'return [...document.querySelectorAll("#set-voice-device option")].map((o) => o.textContent)',
      );
      return Array.isArray(list) && list.includes('Quibbet_Virtual_Cable · virtual');
    });
  },
);
