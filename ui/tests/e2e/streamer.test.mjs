// The whole app driven as a streamer would: first start with the onboarding put off and OBS found, a WAV and a
// PNG imported, the card edited (caption, hotkey, chat command, cooldown) and saved, played from the
// window (and heard on the streamer's headphones, a private sound server's null sink), from its
// global hotkey, from the local API and from a viewer's chat command onto an overlay page; a
// viewer's tip for it held, approved in the window and played; the card deleted (off the tip menu
// too) and brought back, then the app quit and started again with everything kept. OBS, the chat
// and the tip service are loopback stand-ins. Each step leaves screenshots of the window (and of the
// overlay page where it shows something) in the artefacts folder, the heard sound a WAV file, and
// the app's log beside them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP_ID, byRole, launchApp, limit, rgbPng, shellInSight, skipApp, until, wav } from '../lib/app.mjs';
import { havePulse, RATE, startPulse, toneMs } from '../lib/pulse.mjs';
import { artefactDir, launchBrowser } from '../lib/screen.mjs';
import { startFakeChat } from '../../../tests/web/lib/fake-chat.mjs';
import { startFakeObs } from '../../../tests/web/lib/fake-obs.mjs';
import { startFakeTips } from '../../../tests/web/lib/fake-tips.mjs';
import { pcmWav } from '../../../tests/web/lib/fixtures.mjs';
import { fetchSignal } from '../../../tests/web/lib/time.mjs';

const CAPTION = 'Boop time';
const CHANNEL = '#e2e_streamer';

const haveXdotool = (() => {
  try {
    execFileSync('sh', ['-c', 'command -v xdotool']);
    return true;
  } catch {
    return false;
  }
})();
const skip = skipApp || (!havePulse && 'pulseaudio missing') || (!haveXdotool && 'xdotool missing');

// Mono float samples as a 16-bit WAV file.
const wavOf = (samples) =>
  pcmWav(samples.length, RATE, (i) => Math.round(Math.max(-1, Math.min(1, samples[i])) * 32767));

// Runs a script in the window and clicks the element it returns; fails when there is none.
const clickWhere = async (app, what, script) => {
  const ok = await until(what, () =>
    app.exec(`const e = (() => { ${script} })(); if (!e) return false; e.click(); return true;`),
  );
  assert.ok(ok);
};

const tab = (app, name) =>
  clickWhere(
    app,
    `the ${name} tab`,
    `return [...document.querySelectorAll(".editor-tabs button")].find((b) => b.textContent.startsWith(${JSON.stringify(name)}));`,
  );

// Replaces the text of the input the script returns, through the driver so React sees the typing.
async function retype(app, marker, script, text) {
  await until(`the field ${marker}`, () =>
    app.exec(
      `const e = (() => { ${script} })(); if (!e) return false; e.setAttribute("data-e2e", ${JSON.stringify(marker)}); e.select(); return true;`,
    ),
  );
  await app.type(`[data-e2e="${marker}"]`, text);
}

test(
  'a streamer imports, edits, plays, deletes and restores a card, and finds it again after a restart',
  { skip, timeout: limit(100000).ms },
  async (t) => {
    const shots = join(artefactDir(), 'e2e');
    rmSync(shots, { recursive: true, force: true });
    mkdirSync(shots, { recursive: true });
    let app = null;
    let again = null;
    let browser = null;
    let pulse = null;
    let chat = null;
    let tips = null;
    let obs = null;
    t.after(async () => {
      // The app's own log beside the screenshots, for a failure seen only on CI.
      const logs = app && join(app.root, 'state', APP_ID, 'logs');
      if (logs && existsSync(logs)) cpSync(logs, join(shots, 'logs'), { recursive: true });
      await browser?.close();
      await again?.close();
      await app?.close();
      await chat?.stop();
      await tips?.stop();
      await obs?.stop();
      await pulse?.stop();
      if (app) rmSync(app.root, { recursive: true, force: true });
      // Requests the app made on its own went once per change.
      tips?.assertNoRepeats();
    });
    const shoot = async (name, win, page) => {
      writeFileSync(join(shots, `${name}-window.png`), await win.screenshot());
      if (page) await page.screenshot({ path: join(shots, `${name}-overlay.png`) });
    };

    // The streamer's own cards: a first start may also bring the starter pack's cards.
    const own = (library) => library.filter((c) => !c.id.startsWith('pack-'));

    // The streamer's headphones are the only device of a private sound server; OBS, the site's chat
    // and the tip service are loopback stand-ins.
    pulse = await startPulse();
    pulse.nullSink('e2e_headphones', 'Headphones');
    pulse.pactl('set-default-sink', 'e2e_headphones');
    chat = await startFakeChat();
    tips = await startFakeTips();
    obs = await startFakeObs();
    const env = { PULSE_SERVER: pulse.address, QUIBBET_CHAT_URL: chat.url, QUIBBET_TIP_API_BASE: tips.base };

    // First start: none of the streamer's own cards yet, the onboarding flag still unset.
    app = await launchApp({
      settings: {
        onboarded: false,
        audio: { stream: 'overlay', monitor: true, monitorVolume: 1 },
        streamApp: 'obs',
        obs: { url: obs.url, password: '' },
      },
      env,
    });
    await shellInSight(app);
    assert.deepEqual(own(await app.invoke('get_library')), []);
    // The onboarding opens on a first start; the streamer puts it off.
    const skipOnboarding =
      'return [...document.querySelectorAll(".modal button")].find((b) => b.textContent === "Skip for now");';
    await until('the onboarding', () => app.exec(`return !!(() => { ${skipOnboarding} })()`));
    await shoot('01-first-start', app);
    await clickWhere(app, 'Skip for now', skipOnboarding);
    await until('the onboarding to close', async () => !(await app.exec(`return !!(() => { ${skipOnboarding} })()`)));
    // The streaming app is found running.
    await until('OBS connected', async () => (await app.invoke('get_status')).obs?.state === 'connected');
    assert.equal((await app.invoke('get_status')).obs.detail, 'OBS 30.2.3');

    // A WAV and a PNG of the same name dropped on the window: the host's drop event reaches the board.
    browser = await launchBrowser();
    // Green with a red band, written here: a browser's screenshot can fail on a busy machine.
    const png = join(app.root, 'Beep.png');
    writeFileSync(
      png,
      rgbPng(320, 240, (x, y) => (x >= 80 && x < 240 && y >= 80 && y < 160 ? 0xd02030 : 0x00b140)),
    );
    const sound = join(app.root, 'Beep.wav');
    writeFileSync(sound, wav(3));
    await app.exec('window.__quibbet.__event("drag-drop", { type: "drop", paths: arguments[0] })', [sound, png]);
    await until('the card', () => app.find('button[aria-label="Play Beep"]'));
    const library = await app.invoke('get_library');
    const card =
      library.find((c) => c.name === 'Beep' && c.sound && c.visual) ?? library.find((c) => c.name === 'Beep');
    assert.ok(card, JSON.stringify(library));
    if (!card.visual) {
      // Two files of one name may come in as two cards: the picture then joins the sound's card.
      await app.invoke('attach_file', { id: card.id, path: png });
      for (const other of own(library).filter((c) => c.id !== card.id))
        await app.invoke('delete_items', { ids: [other.id] });
    }
    await shoot('02-imported', app);

    // The editor: a caption, a hotkey pressed into its field, a chat command and a cooldown, saved.
    await clickWhere(
      app,
      'the Edit button',
      `return document.querySelector('li[data-card="${card.id}"] button[aria-label="Edit"]');`,
    );
    await until('the editor', () => app.find('.modal .editor'));
    const caption = byRole('group', { name: 'Caption' });
    await clickWhere(app, 'the caption switch', `return ${byRole('checkbox', { name: 'Show caption' }, caption)};`);
    await retype(
      app,
      'caption',
      `const e = ${byRole('textbox', { name: 'Text' }, caption)}; return e && !e.disabled && e;`,
      CAPTION,
    );
    await tab(app, 'How to trigger');
    // Marked for the driver's clicks and typing, which take a CSS selector.
    await until('the hotkey field', () =>
      app.exec(
        `const e = ${byRole('button', { name: 'Hotkey', exact: false }, byRole('group', { name: 'Hotkey' }))}; e?.setAttribute('data-e2e', 'hotkey'); return !!e;`,
      ),
    );
    const hotkeyButton = '[data-e2e="hotkey"]';
    await app.click(hotkeyButton);
    await until(
      'the hotkey field to listen',
      async () =>
        (await app.exec('return document.querySelector(arguments[0])?.getAttribute("aria-pressed")', hotkeyButton)) ===
        'true',
    );
    // Ctrl and Shift held, B pressed, everything released.
    await app.type(hotkeyButton, '\uE009\uE008b\uE000');
    await until('the hotkey in its field', async () => (await app.text(hotkeyButton)) === 'Ctrl+Shift+B');
    await clickWhere(
      app,
      'Add trigger',
      'return [...document.querySelectorAll(".editor-pane:not([hidden]) button")].find((b) => b.textContent.includes("Add trigger"));',
    );
    await clickWhere(
      app,
      'the Chat command choice',
      `return ${byRole('button', { name: 'Chat command' }, byRole('group', { name: 'Add trigger' }))};`,
    );
    await retype(
      app,
      'command',
      'return document.querySelector(".editor-pane:not([hidden]) .editor-trigger-list input.mono");',
      'boop',
    );
    await retype(
      app,
      'cooldown',
      'const l = [...document.querySelectorAll(".editor-pane:not([hidden]) label.field")].find((f) => f.querySelector(".label")?.textContent === "Cooldown (s)"); return l && l.querySelector("input");',
      '30',
    );
    await shoot('03-editor', app);
    await clickWhere(
      app,
      'Save',
      'return [...document.querySelectorAll(".modal-foot button")].find((b) => b.textContent === "Save");',
    );
    await until('the editor to close', async () => !(await app.find('.modal .editor')));
    const edited = (await app.invoke('get_library')).find((c) => c.id === card.id);
    assert.equal(edited.text?.template, CAPTION);
    assert.equal(edited.cooldownSecs, 30);
    assert.equal(edited.hotkey, 'CmdOrCtrl+Shift+KeyB');
    assert.deepEqual(
      edited.triggers.map((tr) => [tr.type, tr.command.replace(/^!/, '')]),
      [['chatCommand', 'boop']],
    );
    await shoot('04-saved', app);

    // An overlay page in Chromium; a play from the window shows the picture and the caption on it.
    const overlay = await (await browser.newContext()).newPage();
    await overlay.goto((await app.invoke('get_status')).overlayUrl);
    await until('the overlay page', async () => (await app.text('.statuspill__btn')) === 'Overlay connected');
    const shows = (caption) =>
      overlay.evaluate((text) => !!document.querySelector('.media') && document.body.innerText.includes(text), caption);
    const shown = () => shows(CAPTION);
    // The card's plays in the activity log, of one source when `type` is given.
    const plays = async (type) =>
      (await app.invoke('get_activity')).filter(
        (e) => e.itemId === card.id && e.outcome === 'played' && (!type || e.source.type === type),
      );
    // The headphones are recorded from before the click: what comes before it is their noise floor.
    const headphones = pulse.record('e2e_headphones');
    await until('the recording', () => headphones.samples().length >= RATE / 5);
    const clickedAt = headphones.samples().length;
    await app.click('button[aria-label="Play Beep"]');
    await until('the card on the overlay', shown);
    await shoot('05-played-from-window', app, overlay);
    await until('the play log', async () => (await plays('manual')).length === 1);
    // The streamer hears it: half a second of the card's tone stands out of the floor.
    await until('the tone on the headphones', () => toneMs(headphones.samples(), clickedAt, 440) >= 500);
    await headphones.stop();
    writeFileSync(join(shots, '05-heard-on-headphones.wav'), wavOf(headphones.samples()));

    // The card's global hotkey, pressed on the app's display while its window has the focus.
    await until('the overlay to clear', async () => !(await shown()));
    execFileSync('xdotool', ['key', 'ctrl+shift+b'], { env: { ...process.env, DISPLAY: app.env.DISPLAY } });
    await until('the card on the overlay from the hotkey', shown);
    await shoot('06-played-from-hotkey', app, overlay);
    await until('the hotkey play in the log', async () => (await plays('hotkey')).length === 1);

    // The local HTTP API plays the same card.
    await until('the overlay to clear', async () => !(await shown()));
    const reply = await fetch(`${app.serverBase}/api/play/${encodeURIComponent(card.id)}`, {
      signal: fetchSignal(limit(30000)),
    });
    assert.equal(reply.status, 200, await reply.clone().text());
    assert.match((await reply.json()).outcome, /^(played|queued)$/);
    await until('the card on the overlay again', shown);
    await shoot('07-played-from-api', app, overlay);
    await until('the API play in the log', async () => (await plays('api')).length === 1);

    // The streamer's channel joined on the chat; a viewer's "!boop" plays the card.
    const before = await app.invoke('get_settings');
    await app.invoke('save_settings', {
      settings: { ...before, twitch: { enabled: true, channel: CHANNEL.slice(1) } },
    });
    await until(
      'the channel joined',
      async () => chat.channels().includes(CHANNEL) && (await app.invoke('get_status')).twitch?.state === 'connected',
    );
    await until('the overlay to clear', async () => !(await shown()));
    chat.say(CHANNEL, 'viewer_ann', '!boop');
    await until('the card on the overlay from chat', shown);
    await shoot('08-played-from-chat', app, overlay);
    const [fromChat] = await until('the chat play in the log', async () => {
      const found = await plays('twitch');
      return found.length === 1 && found;
    });
    assert.equal(fromChat.source.user, 'viewer_ann');
    assert.equal((await plays()).length, 4);

    // A viewer buys the card from the tip page with a message; every message waits for the
    // streamer, who approves it in the stream view's tips panel, and the card plays on the overlay.
    await until('the tip session', () => tips.playerConnected());
    tips.setMenu([{ id: card.id, kind: 'meme', name: 'Beep', emoji: null, thumb: null, price: 300, enabled: true }]);
    const withTips = await app.invoke('get_settings');
    await app.invoke('save_settings', {
      settings: { ...withTips, tipsEnabled: true, tips: { ...withTips.tips, trunePlayer: true } },
    });
    await clickWhere(
      app,
      'the Stream view',
      'return [...document.querySelectorAll(".shell .nav-btn")].find((b) => b.textContent.includes("Stream"));',
    );
    await until('the overlay to clear', async () => !(await shown()));
    const seq = tips.hold({
      id: 'tip_e2e_1',
      itemId: card.id,
      amount: 300,
      currency: 'usd',
      name: 'viewer_bo',
      message: 'love this one',
      moderation: 'held',
      test: false,
      at: new Date().toISOString(),
      kind: 'meme',
    });
    const approve =
      'return [...document.querySelectorAll(".live-tips button")].find((b) => b.textContent.includes("Approve") && !b.disabled);';
    await until('the held tip in the window', () => app.exec(`return !!(() => { ${approve} })()`));
    await app.exec(`${byRole('region', { name: 'Tips' })}.scrollIntoView()`);
    await shoot('09-tip-held', app);
    assert.equal(await plays('trune').then((l) => l.length), 0);
    await clickWhere(app, 'Approve', approve);
    // A tip's alert is captioned with the viewer's name and amount instead of the card's caption.
    await until('the tipped card on the overlay', () => shows('viewer_bo'));
    await shoot('10-tip-played', app, overlay);
    const [fromTip] = await until('the tip play in the log', async () => {
      const found = await plays('trune');
      return found.length === 1 && found;
    });
    assert.equal(fromTip.source.seq, seq);
    await until('the tip acknowledged', () => tips.acks(seq).length === 1);
    await until('the held list to empty', async () => !(await app.exec(`return !!(() => { ${approve} })()`)));
    await clickWhere(
      app,
      'the Memes view',
      'return [...document.querySelectorAll(".shell .nav-btn")].find((b) => b.textContent.includes("Memes"));',
    );

    // Deleted with the Delete key on the card: it is on the tip menu, so the app asks first and takes
    // it off the menu too. The toast's Undo brings both back.
    await app.type('button[aria-label="Play Beep"]', '\uE017');
    const alsoFromMenu =
      'const m = [...document.querySelectorAll(".modal")].find((d) => d.textContent.includes("Remove from tip menu too?")); return m && [...m.querySelectorAll("button")].find((b) => b.textContent === "Delete");';
    await until('the tip menu question', () => app.exec(`return !!(() => { ${alsoFromMenu} })()`));
    await clickWhere(app, 'Delete', alsoFromMenu);
    await until('the card to leave the board', async () => !(await app.find('button[aria-label="Play Beep"]')));
    assert.deepEqual(own(await app.invoke('get_library')), []);
    assert.deepEqual(tips.menu, []);
    await shoot('11-deleted', app);
    await clickWhere(
      app,
      'the Undo button',
      'return [...document.querySelectorAll(".toast button")].find((b) => b.textContent.startsWith("Undo"));',
    );
    await until('the card back on the board', () => app.find('button[aria-label="Play Beep"]'));
    await until('the card back on the tip menu', () => tips.menu.some((m) => m.id === card.id));
    assert.deepEqual(
      (await app.invoke('get_library')).find((c) => c.id === card.id),
      edited,
    );
    await shoot('12-restored', app);

    // Quit as the tray's Quit does (the termination signal takes that path), then start again.
    const pid = app.appPid();
    assert.ok(pid, 'the app process');
    process.kill(pid, 'SIGTERM');
    await until(
      'the app to end',
      () => !existsSync(`/proc/${pid}`) || /\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8')),
      60000,
    );
    await app.close({ keep: true });

    again = await launchApp({ again: app, env });
    await until('the shell after the restart', () => again.exec('return !!document.querySelector(".shell .nav-btn")'));
    await until('the card after the restart', () => again.find('button[aria-label="Play Beep"]'));
    assert.deepEqual(own(await again.invoke('get_library')), [edited]);
    const settings = await again.invoke('get_settings');
    assert.equal(settings.audio.stream, 'overlay');
    await shoot('13-restarted', again);
  },
);
