// Runs before every test file.
// The render counter first: React DOM looks for its hook when it loads.
import './render-count.js';
import { afterEach, beforeEach } from 'vitest';
import { installFrames } from './frames.js';
import { cleanup } from './render.js';

beforeEach(installFrames);

// First of the after-each hooks (they run in the order defined): trees unmount while the
// file's fake host and clock are still in place.
afterEach(cleanup);
