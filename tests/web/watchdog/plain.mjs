// A file that uses none of the harnesses, whose case holds its whole process: only the test
// runner's backstop reaches it. Run by ../watchdog.test.mjs under an entry time of its choosing.
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';

test('a plain case that hangs', () => {
  execFileSync('sleep', ['600']);
});
