// Loads the test runner's backstop (./backstop.mjs) into the runner itself: node runs a module
// given by --require in the runner and in its files, one given by --import only in its files. The
// folder the files tell their state in is made here, at once: the runner hands its environment
// to the files it starts before an import would have ended.
const { mkdtempSync } = require('node:fs');
const { tmpdir } = require('node:os');
const { join } = require('node:path');

if (!process.env.NODE_TEST_CONTEXT && process.execArgv.includes('--test') && Number(process.env.QUIBBET_TEST_TIMEOUT) > 0) {
  process.env.QUIBBET_BACKSTOP_DIR = mkdtempSync(join(tmpdir(), 'qb-backstop-'));
  import('./backstop.mjs');
}
