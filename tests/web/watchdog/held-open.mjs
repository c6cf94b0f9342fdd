// A file whose one case passes but leaves a server listening, which would hold the file open to
// the entry's end. Run by ../watchdog.test.mjs under an entry time of its choosing.
import net from 'node:net';
import { test } from 'node:test';

import '../lib/watchdog.mjs';

test('a case that forgets its server', async () => {
  await new Promise((resolve) => net.createServer().listen(0, '127.0.0.1', resolve));
});
