// The library, settings and status the render benchmarks open the front end with, over the
// tests' fake host.
import { installFakeHost } from '../../ui/tests/fake-host.js';

export const benchCards = (n) => Array.from({ length: n }, (_, i) => ({ id: `c${i}`, name: `Card ${i}`, tags: ['meme'], emoji: '🎉', color: 'yellow' }));
export const benchStatus = (playing = []) => ({ overlayClients: 1, hotkeyErrors: {}, playing, queueLen: playing.length });

export const installBenchHost = (cards) =>
  installFakeHost({
    handlers: {
      get_library: () => cards,
      get_settings: () => ({ language: 'en', onboarded: true, audio: { stream: 'overlay', monitor: true } }),
      get_status: () => benchStatus(),
      get_activity: () => [],
    },
  });
