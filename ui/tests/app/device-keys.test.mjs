// Devices changed by keyboard alone in the real settings window, real X keys through xdotool,
// against a private PulseAudio whose null sinks come and go: the monitor's device chosen with the
// arrows is saved; unplugged, it stays chosen and the select itself is read with "Not connected"
// while the focus stays on it; plugged back, the mark goes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, shellInSight, skipApp, until } from '../lib/app.mjs';
import { axeInWindow, describe as describeAxe, judge, writeFindings } from '../lib/axe.mjs';
import { havePulse, startPulse } from '../lib/pulse.mjs';
import { focusWindow, haveXdotool, press, windowNamed } from '../lib/xinput.mjs';

// The focused control's id, value and what it is described by.
const FOCUSED = `const e = document.activeElement;
  if (!e || e === document.body) return null;
  const described = (e.getAttribute('aria-describedby') || '').trim().split(/\\s+/).filter(Boolean)
    .map((id) => document.getElementById(id)?.textContent ?? '').join(' ');
  return { id: e.id, value: 'value' in e ? e.value : null, described };`;

test(
  'by keyboard a monitor device is chosen and saved; unplugged it stays chosen and its select says it is not connected',
  { skip: skipApp || (!haveXdotool && 'xdotool missing') || (!havePulse && 'pulseaudio missing') },
  async (t) => {
    const pulse = await startPulse();
    t.after(() => pulse.stop());
    pulse.nullSink('first_out', 'First_Out');
    const second = pulse.nullSink('second_out', 'Second_Out').trim();
    const app = await launchApp({
      settings: { audio: { stream: 'overlay', monitor: true, monitorDevice: 'First_Out' } },
      env: { PULSE_SERVER: pulse.address },
    });
    t.after(() => app.close());
    await shellInSight(app);
    const [main] = await app.windows();
    await app.invoke('open_settings', { tab: 'sound' });
    const x = await until('the settings window', () => windowNamed(app, 'Settings'));
    await app.switchTo(await until('its page', async () => (await app.windows()).find((h) => h !== main)));
    await until('both devices listed', () =>
      app.exec(
        'const s = document.querySelector("#set-monitor-device"); return !!s && [...s.options].some((o) => o.value === "Second_Out")',
      ),
    );
    focusWindow(app, x);
    await app.exec('document.querySelector("#set-monitor-device").focus()');

    for (let i = 0; i < 4 && (await app.exec(FOCUSED))?.value !== 'Second_Out'; ++i) await press(app, 'Down');
    assert.equal((await app.exec(FOCUSED))?.value, 'Second_Out', 'the arrows never reached Second_Out');
    await until(
      'the device saved',
      async () => (await app.invoke('get_settings')).audio.monitorDevice === 'Second_Out',
    );

    pulse.pactl('unload-module', second);
    const unplugged = await until('the device marked gone', async () => {
      const at = await app.exec(FOCUSED);
      return at?.described === 'Not connected' && at;
    });
    assert.deepEqual([unplugged.id, unplugged.value], ['set-monitor-device', 'Second_Out']);
    assert.equal((await app.invoke('get_settings')).audio.monitorDevice, 'Second_Out', 'the choice was dropped');
    const found = [];
    const failing = judge('a chosen device unplugged', await axeInWindow(app), found);
    writeFindings('device-keys', found);
    assert.deepEqual(failing, [], describeAxe(failing));

    pulse.nullSink('second_out', 'Second_Out');
    await until('the mark gone once it is back', async () => {
      const at = await app.exec(FOCUSED);
      return (
        at?.id === 'set-monitor-device' &&
        at.described === '' &&
        !(await app.exec('return !!document.querySelector(".device-picker .chip--bad")'))
      );
    });
  },
);
