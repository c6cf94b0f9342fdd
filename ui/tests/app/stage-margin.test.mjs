// The real application's Stream view: a stored safe margin near the store's upper bound shows as
// itself on the slider, whose end is the bound the store holds the margin to.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, shellInSight, skipApp, until } from '../lib/app.mjs';

const slider = `const label = [...document.querySelectorAll('.slider label')]
    .find((l) => l.textContent === 'Safe margin');
  const input = label && document.getElementById(label.htmlFor);
  return input && { value: input.value, max: input.max, min: input.min,
    shown: input.parentElement.querySelector('output').textContent };`;

test(
  'a stored safe margin of 0.35 shows as 0.35 on a slider that ends where the store does',
  { skip: skipApp },
  async (t) => {
    const app = await launchApp({ settings: { language: 'en', stage: { safeMargin: 0.35 } } });
    t.after(() => app.close());
    await shellInSight(app);
    // The Stream view's button, clicked again until the view shows: a click before the settings
    // arrive may be drawn over.
    const seen = await until('the safe margin slider', async () => {
      const found = await app.exec(slider);
      if (!found) await app.exec('document.querySelectorAll(".sidebar .nav-btn")[2].click()');
      return found;
    });
    assert.deepEqual(seen, { value: '0.35', min: '0', max: '0.4', shown: '35%' });

    // The store's own bound: a margin past it is saved as the bound, which is the slider's end.
    const settings = await app.invoke('get_settings');
    await app.invoke('save_settings', { settings: { ...settings, stage: { ...settings.stage, safeMargin: 0.9 } } });
    const stored = (await app.invoke('get_settings')).stage.safeMargin;
    assert.equal(Math.fround(Number(seen.max)), Math.fround(stored));
    const after = await until('the slider at the stored bound', async () => {
      const now = await app.exec(slider);
      return now?.value === seen.max && now;
    });
    assert.equal(after.shown, '40%');
  },
);
