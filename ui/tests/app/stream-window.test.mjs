// The real application in French against the loopback tip-service stand-in: "Go live" greyed out
// while another computer plays the tips says why beside it, and its button makes this computer
// the player, which turns "Go live" on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, shellInSight, skipApp, until } from '../lib/app.mjs';
import { startFakeTips } from '../../../tests/web/lib/fake-tips.mjs';

test(
  '"Go live" off says why in French; "Play tips on this computer" beside it turns it on',
  { skip: skipApp },
  async (t) => {
    const tips = await startFakeTips();
    t.after(() => tips.stop());
    const app = await launchApp({
      settings: { language: 'fr', tipsEnabled: true, tips: { trunePlayer: false } },
      env: { QUIBBET_TIP_API_BASE: tips.base },
    });
    t.after(() => app.close());
    await shellInSight(app);
    await app.exec('document.querySelectorAll(".sidebar .nav-btn")[2].click()');
    const start = `[...document.querySelectorAll(".stream-control button")].find((b) => b.textContent === "Passer en direct")`;
    const why = () =>
      app.exec(`const b = ${start}; const id = b && b.getAttribute("aria-describedby");
      return b ? { disabled: b.disabled, why: id ? document.getElementById(id).textContent : null } : null;`);
    const off = await until('the reason beside "Go live"', async () => {
      const seen = await why();
      return seen?.why === 'Seul l’ordinateur qui diffuse les pourboires peut passer en direct.' && seen;
    });
    assert.equal(off.disabled, true);
    assert.equal(tips.playerConnected(), false);

    await app.exec(
      `[...document.querySelectorAll(".stream-control button")].find((b) => b.textContent === "Diffuser les pourboires sur cet ordinateur").click()`,
    );
    await until('this computer as the player', () => tips.playerConnected());
    const on = await until('"Go live" on', async () => {
      const seen = await why();
      return seen && !seen.disabled && seen;
    });
    assert.equal(on.why, null);
    assert.equal((await app.invoke('get_settings')).tips.trunePlayer, true);
    tips.assertNoRepeats();
  },
);
