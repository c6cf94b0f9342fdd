// The editor's draft sent to the back end while the streamer types: one send outstanding, and what
// changes while it is answered goes next, the newest alone.
import { afterEach, expect, test } from 'vitest';
import { keepDraft, dropKeptDraft } from '../src/app/kept-draft.js';
import { drained } from './drained.js';
import { installFakeHost } from './fake-host.js';
import { installManualClock } from './manual-clock.js';
import { setClock } from '../src/shared/clock.js';

afterEach(() => {
  delete window.__quibbet;
  window.localStorage.clear();
  setClock(null);
});

// A back end whose each write the test answers when it likes, as a slow disk does.
function slowBackEnd() {
  const writes = [];
  const host = installFakeHost({
    handlers: {
      keep_editor_draft: ({ kept }) => new Promise((resolve) => writes.push({ kept, resolve })),
    },
  });
  return { host, writes };
}

test('on a slow disk the last keystroke is sent right after the write in progress, not after a queue', async () => {
  const time = installManualClock();
  const { writes } = slowBackEnd();
  const card = { id: 'a', name: 'Air' };
  // Thirteen seconds of typing, a keystroke every 100 ms, while the first send is being written.
  let typed = '';
  for (let i = 0; i < 130; i++) {
    typed += 'x';
    keepDraft(card, { ...card, name: `Air ${typed}` });
    await time.advance(100);
  }
  expect(writes).toHaveLength(1);
  writes[0].resolve(null);
  await drained();
  expect(writes).toHaveLength(2);
  expect(writes[1].kept.draft.name).toBe(`Air ${typed}`);
  // Nothing older follows it.
  writes[1].resolve(null);
  await drained();
  await time.advance(1000);
  expect(writes).toHaveLength(2);

  // A refused send holds nothing up either; a drop waits its turn and goes as the newest.
  keepDraft(card, { ...card, name: 'Air again' });
  await time.advance(300);
  dropKeptDraft(card);
  await drained();
  expect(writes).toHaveLength(3);
  writes[2].resolve(Promise.reject(new Error('full')));
  await drained();
  expect(writes).toHaveLength(4);
  expect(writes[3].kept.draft).toBeUndefined();
});
