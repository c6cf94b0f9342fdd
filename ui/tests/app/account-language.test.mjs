// The real application against the loopback tip-service stand-in: the streamer account is told the
// interface language by the main window alone, once per change, however many windows are open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, openSettings, skipApp, until } from '../lib/app.mjs';
import { startFakeTips } from '../../../tests/web/lib/fake-tips.mjs';

test('a language change reaches the account once with the settings window open', { skip: skipApp }, async (t) => {
  const tips = await startFakeTips();
  const app = await launchApp({ settings: { language: 'en' }, env: { QUIBBET_TIP_API_BASE: tips.base } });
  // The app ends before the service it talks to.
  t.after(async () => {
    await app.close();
    await tips.stop();
  });
  const languagesSent = () =>
    tips.bodies
      .filter((b) => b.request === 'PUT /api/streamer/profile')
      .map((b) => JSON.parse(b.body).settings?.language);
  const reads = () => tips.requests.filter((r) => r === 'GET /api/streamer').length;
  await until('the account read', () => reads() > 0);

  const before = reads();
  await openSettings(app, 'general');
  await until('the settings window read the account', () => reads() > before);

  for (const language of ['fr', 'de']) {
    const settings = await app.invoke('get_settings');
    await app.invoke('save_settings', { settings: { ...settings, language } });
    await until(`the account in ${language}`, () => languagesSent().includes(language));
  }
  // Both windows took the French change before the German one: a second copy would be in by now.
  assert.deepEqual(languagesSent(), ['fr', 'de']);
  tips.assertNoRepeats();
});
