// The real application's settings: the sound routes list the devices of a private PulseAudio
// daemon, and a change saved in the settings window reaches the main window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { launchApp, openSettings, shellInSight, skipApp, until } from '../lib/app.mjs';
import { havePulse, startPulse } from '../lib/pulse.mjs';

const streamOptions = (app) =>
  app.exec('return [...document.querySelectorAll("#set-stream-device option")].map((o) => o.textContent)');

test(
  "the sound routes list the sound server's devices, mark the virtual one and an unplugged one once",
  { skip: skipApp || (!havePulse && 'pulseaudio missing') },
  async (t) => {
    const pulse = await startPulse();
    t.after(() => pulse.stop());
    pulse.nullSink('stream_out', 'Stream_Out');
    pulse.nullSink('cable_input', 'CABLE Input');
    const app = await launchApp({
      settings: { audio: { stream: 'device', streamDevice: 'Old Mixer', monitor: false } },
      env: { PULSE_SERVER: pulse.address },
    });
    t.after(() => app.close());
    await until('the shell', () => app.exec('return !!document.querySelector(".shell")'));
    await app.exec('window.location.search = "?window=settings&tab=sound"');
    const options = await until('both devices', async () => {
      const list = await streamOptions(app);
      // While the page reloads the driver answers with an error record instead of a list.
      return (
        Array.isArray(list) && list.includes('Stream_Out') && list.some((o) => o.startsWith('CABLE Input')) && list
      );
    });
    assert.deepEqual(options.slice(0, 3), ['Choose a device', 'Old Mixer', 'CABLE Input · virtual']);
    assert.equal(options.filter((o) => o === 'Old Mixer').length, 1);
    await until('the missing mark', () =>
      app.exec('return document.querySelector(".set-route .chip--bad")?.textContent === "Not connected"'),
    );
  },
);

test(
  'a change saved in the settings window reaches the main window through the settings event',
  { skip: skipApp },
  async (t) => {
    const app = await launchApp({ settings: { safeMode: false } });
    t.after(() => app.close());
    await shellInSight(app);
    const { main } = await openSettings(app, 'playback');
    await until('the Playback tab', () =>
      app.exec('return document.querySelector(".setwin-tab.is-on")?.textContent === "Playback & Safety"'),
    );
    await app.exec(
      'const row = [...document.querySelectorAll(".set-row")].find((r) => r.textContent.includes("VOD-safe mode")); row.querySelector(".toggle input").click();',
    );
    await until('the save', async () => (await app.invoke('get_settings')).safeMode === true);
    await app.switchTo(main);
    await until("the main window's mark", () => app.exec('return !!document.querySelector(".topbar .chip--ok")'));
  },
);

// The title bar as the desktop shows it: the X window's own name, not the page's title.
const windowNamed = (app, name) =>
  spawnSync('xdotool', ['search', '--name', `^${name}$`], { env: { DISPLAY: app.env.DISPLAY } }).status === 0;

test("the settings window's title bar is in the streamer's language", { skip: skipApp }, async (t) => {
  const app = await launchApp({ settings: { language: 'de' } });
  t.after(() => app.close());
  await until('the shell', () => app.exec('return !!document.querySelector(".shell")'));
  await openSettings(app, 'general');
  const title = JSON.parse(readFileSync(new URL('../../src/i18n/tables/de.json', import.meta.url)))['settings.title'];
  await until(`a window named ${title}`, () => windowNamed(app, title));
  assert.equal(windowNamed(app, 'Settings'), false);
});
