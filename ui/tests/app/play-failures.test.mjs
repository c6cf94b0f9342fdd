// Plays the audio output fails, in the real window against a private PulseAudio: the stream
// device unplugged, the sound server hanging, the sound server gone. Each failed play, pressed
// on the board or asked through the local API, is told by exactly one toast naming the card and
// the cause in the streamer's words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchApp, skipApp, until, wav } from '../lib/app.mjs';
import { havePulse, startPulse } from '../lib/pulse.mjs';

const en = JSON.parse(readFileSync(new URL('../../src/i18n/tables/en.json', import.meta.url), 'utf8'));
const said = (key, args) => en[key].replace(/\{(\w+)\}/g, (_, k) => args[k]);

// Every toast the window shows from now on, in order, each once, even after it has gone.
const RECORD_TOASTS = `window.__toasts = [];
  const seen = new WeakSet();
  const look = () => {
    for (const e of document.querySelectorAll('.toast__text'))
      if (!seen.has(e)) { seen.add(e); window.__toasts.push(e.textContent); }
  };
  new MutationObserver(look).observe(document.body, { childList: true, subtree: true });
  look();`;

test(
  'a play failed by an unplugged device, a hanging or a gone sound server is told once, by name and cause',
  { skip: skipApp || (!havePulse && 'pulseaudio missing') },
  async (t) => {
    const pulse = await startPulse();
    t.after(async () => {
      try {
        process.kill(pulse.pid, 'SIGCONT');
      } catch {
        // gone already
      }
      await pulse.stop();
    });
    const sink = pulse.nullSink('stream_out', 'Stream_Out').trim();
    const app = await launchApp({
      settings: { language: 'en', audio: { stream: 'device', streamDevice: 'Stream_Out', monitor: false } },
      files: { 'media/horn.wav': wav(1) },
      // A hanging server keeps the audio output's call waiting, as one that stalls for long does.
      env: { PULSE_SERVER: pulse.address, QUIBBET_SOUND_ANSWER_MS: String(600 * 1000) },
    });
    t.after(() => app.close());
    await app.invoke('save_item', { item: { name: 'Horn', sound: { file: 'horn.wav', volume: 1, durationMs: 1000 } } });
    const horn = (await app.invoke('get_library')).find((c) => c.name === 'Horn');
    // Beside the first start's sound packs.
    const press = `[data-card="${horn.id}"] .lib-card__play`;
    await until('the card on the board', () => app.exec('return !!document.querySelector(arguments[0])', press));
    const devicesUp = async () => {
      const s = await app.invoke('get_status');
      return (
        s.audio.outputs.some((d) => d.name === 'Stream_Out') && s.audio.missing.length === 0 && !s.audio.serverAway
      );
    };
    await until('the stream device listed', devicesUp);
    // The card plays while nothing fails.
    const fromApi = async () => {
      const reply = await fetch(`${app.serverBase}/api/play/${encodeURIComponent(horn.id)}`);
      return (await reply.json()).outcome;
    };
    assert.equal(await fromApi(), 'played');
    await app.exec(RECORD_TOASTS);
    const toasts = () => app.exec('return window.__toasts');
    const wanted = [];
    // One play pressed on the board, one asked through the local API: each is told once.
    const bothFail = async (text) => {
      await app.click(press);
      wanted.push(text);
      await until(`the toast “${text}”`, async () => (await toasts()).filter((x) => x === text).length === 1);
      assert.equal(await fromApi(), 'error');
      wanted.push(text);
      await until(`the toast “${text}” again`, async () => (await toasts()).filter((x) => x === text).length === 2);
    };

    pulse.pactl('unload-module', sink);
    await until('the device marked missing', async () => (await app.invoke('get_status')).audio.missing.length > 0);
    await bothFail(said('play.deviceGone', { name: 'Horn', device: 'Stream_Out' }));
    pulse.nullSink('stream_out', 'Stream_Out');
    await until('the device back', devicesUp);

    process.kill(pulse.pid, 'SIGSTOP');
    await bothFail(said('play.audioNoAnswer', { name: 'Horn' }));
    process.kill(pulse.pid, 'SIGCONT');
    await until('the sound server answering again', devicesUp);

    await pulse.stop();
    await bothFail(said('play.soundServerAway', { name: 'Horn' }));

    // Nothing told twice, nothing else told: a window's press and its entry in the activity log
    // make one toast.
    assert.deepEqual(await toasts(), wanted);
  },
);
