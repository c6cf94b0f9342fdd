// Served as /text-effects.js: registers the text-effect module as the global `QuibbetFx`, which
// the overlay page and the look editor use (and CommonJS hosts as their exports: bundle.mjs).
import { QuibbetFx } from './text-effects/effects.js';

globalThis.QuibbetFx = QuibbetFx;
