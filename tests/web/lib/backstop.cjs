// Loads the test runner's backstop (./backstop.mjs) into the runner itself: node runs a module
// given by --require in the runner and in its files, one given by --import only in its files. The
// folder the files tell their state in is made here, at once: the runner hands its environment
// to the files it starts before an import would have ended.
//
// In each file it starts, this tells that folder which cases are running, so a stalled file is
// named by its case even when it uses none of the harnesses (whose watchdog adds its open runs).
const { mkdtempSync, writeFileSync } = require('node:fs');
const { tmpdir } = require('node:os');
const { join } = require('node:path');

const timed = Number(process.env.QUIBBET_TEST_TIMEOUT) > 0;
if (!process.env.NODE_TEST_CONTEXT && process.execArgv.includes('--test') && timed) {
  process.env.QUIBBET_BACKSTOP_DIR = mkdtempSync(join(tmpdir(), 'qb-backstop-'));
  import('./backstop.mjs');
} else if (process.env.NODE_TEST_CONTEXT && process.env.QUIBBET_BACKSTOP_DIR) {
  const { afterEach, beforeEach } = require('node:test');
  const board = {
    cases: new Set(),
    runs: () => [],
    // Small and at once: the runner reads it only once this file has stopped answering.
    tell() {
      const state = { file: process.argv[1], cases: [...board.cases], runs: board.runs() };
      try {
        writeFileSync(join(process.env.QUIBBET_BACKSTOP_DIR, `${process.pid}.json`), JSON.stringify(state));
      } catch {
        // the runner has gone: nobody to tell
      }
    },
  };
  globalThis[Symbol.for('quibbet.backstop')] = board;
  beforeEach((t) => {
    board.cases.add(t.fullName ?? t.name);
    board.tell();
  });
  afterEach((t) => {
    board.cases.delete(t.fullName ?? t.name);
    board.tell();
  });
}
