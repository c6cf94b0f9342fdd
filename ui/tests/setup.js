// Runs before every test file.
import { afterEach } from 'vitest';
import { cleanup } from './render.js';

// First of the after-each hooks (they run in the order defined): trees unmount while the
// file's fake host and clock are still in place.
afterEach(cleanup);
