import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  api,
  mediaUrl,
  packMediaUrl,
  track,
  openExternal,
  listen,
  unlistenLater,
  onStreamerChanged,
} from '../src/app/bridge.js';
import { installFakeHost } from './fake-host.js';

afterEach(() => delete window.__quibbet);

describe('client bridge', () => {
  test('optional arguments are sent as null, required ones as given', async () => {
    const host = installFakeHost();
    await api.openSettings();
    await api.installPack('starter');
    await api.streamerPatchMenu([{ op: 'remove', id: 'a' }]);
    await api.streamerTest({ itemId: 'x' });
    await api.sendFeedback({ kind: 'bug', message: 'm', context: 'manual', includeDiagnostics: false });
    await api.attachFile('id1', '/tmp/a.wav');
    expect(host.calls).toEqual([
      { cmd: 'open_settings', args: { tab: null } },
      { cmd: 'install_pack', args: { id: 'starter', itemIds: null } },
      { cmd: 'streamer_patch_menu', args: { ops: [{ op: 'remove', id: 'a' }], settings: null } },
      { cmd: 'streamer_test', args: { itemId: 'x', style: null, look: null } },
      {
        cmd: 'send_feedback',
        args: {
          kind: 'bug',
          message: 'm',
          rating: null,
          context: 'manual',
          includeDiagnostics: false,
          errorText: null,
        },
      },
      { cmd: 'attach_file', args: { id: 'id1', path: '/tmp/a.wav' } },
    ]);
  });

  test('results and errors pass unchanged; a unit result is null', async () => {
    const apiError = { code: 'bad_price', message: 'too low', floor: 200 };
    installFakeHost({
      handlers: {
        stop_all: () => undefined,
        get_status: () => ({ paused: true }),
        restore_items: () => {
          throw 'UNDO_EXPIRED';
        },
        streamer_get: () => Promise.reject(apiError),
      },
    });
    expect(await api.stopAll()).toBeNull();
    expect(await api.getStatus()).toEqual({ paused: true });
    await expect(api.restoreItems('b1')).rejects.toBe('UNDO_EXPIRED');
    await expect(api.streamerGet()).rejects.toBe(apiError);
  });

  test('the profile save always carries the saved language', async () => {
    const host = installFakeHost({ handlers: { get_settings: () => ({ language: 'sv' }) } });
    await api.streamerSaveProfile({ slug: 'me', displayName: 'Me', settings: { language: 'de' } });
    await api.streamerSaveProfile({ slug: 'me' });
    const saves = host.calls.filter((c) => c.cmd === 'streamer_save_profile').map((c) => c.args.profile);
    expect(saves).toEqual([
      { slug: 'me', displayName: 'Me', settings: { language: 'sv' } },
      { slug: 'me', settings: { language: 'sv' } },
    ]);
  });

  test('media addresses', () => {
    const status = { serverBase: 'http://127.0.0.1:7840' };
    expect(mediaUrl(status, 'a b/c.mp3')).toBe('http://127.0.0.1:7840/media/a%20b%2Fc.mp3');
    expect(packMediaUrl(status, 'x?.gif')).toBe('http://127.0.0.1:7840/packs/media/x%3F.gif');
    expect(mediaUrl(null, 'a.mp3')).toBe('');
  });

  test('track hides a rejected signal; openExternal opens web addresses only', async () => {
    const host = installFakeHost({ handlers: { analytics_track: () => Promise.reject('nope') } });
    expect(track('view.opened', { view: 'memes' })).toBeUndefined();
    await expect(openExternal('file:///etc/passwd')).rejects.toMatch(/http/);
    await expect(openExternal('javascript:alert(1)')).rejects.toMatch(/http/);
    await openExternal('https://example.com/x');
    await vi.waitFor(() => expect(host.calls).toHaveLength(2), { interval: 1 });
    expect(host.calls).toEqual([
      { cmd: 'analytics_track', args: { kind: 'view.opened', payload: { view: 'memes' } } },
      { cmd: 'open_url', args: { url: 'https://example.com/x', with: null } },
    ]);
  });

  test('handlers get the payload only; a subscription ended before it settled still ends', async () => {
    const host = installFakeHost();
    const got = [];
    const sub = listen('status', (p) => got.push(p));
    unlistenLater(sub); // the component unmounted at once
    const kept = listen('library', (p) => got.push(p));
    const bare = onStreamerChanged((...args) => got.push(args.length));
    await Promise.all([sub, kept, bare]);
    // The subscription ended at once lets go of its listener when its own promise settles.
    await vi.waitFor(() => expect(host.listenerCount('status')).toBe(0), { interval: 1 });
    host.emit('status', { paused: true });
    host.emit('library', [1]);
    host.emit('streamer-changed', { ignored: true });
    expect(got).toEqual([[1], 0]);
    expect(host.listenerCount('status')).toBe(0);
  });
});

describe('file drags', () => {
  // The page's own drag events, with the types a drag offers.
  const drag = (type, types) => {
    const e = new Event(type, { bubbles: true, cancelable: true });
    Object.defineProperty(e, 'dataTransfer', { value: { types } });
    window.dispatchEvent(e);
  };

  test('a file manager drag of addresses shows as files; text and the page’s own drags do not', async () => {
    installFakeHost();
    const seen = [];
    const { onDragDrop } = await import('../src/app/file-drop.js');
    const stop = await onDragDrop((e) => seen.push(e.type));
    drag('dragenter', ['text/uri-list', 'text/html']);
    drag('dragleave', ['text/uri-list', 'text/html']);
    drag('dragenter', ['Files']);
    drag('drop', ['Files']);
    drag('dragenter', ['text/plain']);
    drag('dragstart', []);
    drag('dragenter', ['text/uri-list']);
    drag('dragend', []);
    stop();
    expect(seen).toEqual(['enter', 'leave', 'enter', 'leave']);
  });
});
