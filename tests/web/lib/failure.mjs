// What a failed case of the browser suites prints: for each browser context it had, the pages'
// console and errors and the requests the pages made with their answers (the server's side of
// the exchange), and for each server harness it started, the last of its output and events. A
// case that fails on a loaded machine ("the picture never showed") is then told by what the
// page and the server last did, not only by the step that waited.
import { afterEach, beforeEach } from 'node:test';

const KEEP = 200;
const contexts = new Set();
const servers = new Set();

const push = (list, line) => {
  list.push(`${new Date().toISOString().slice(11, 23)} ${line}`);
  if (list.length > KEEP) list.splice(0, list.length - KEEP);
};

// Records a browser context's pages from now on: their console, their errors, their requests.
export function recordContext(context) {
  const seen = { console: [], requests: [], closed: false };
  contexts.add(seen);
  context.on('close', () => (seen.closed = true));
  context.on('console', (m) => push(seen.console, `${m.type()}: ${m.text()}`));
  context.on('weberror', (e) => push(seen.console, `page error: ${e.error()}`));
  context.on('requestfinished', async (r) => {
    const answer = await r.response().catch(() => null);
    push(seen.requests, `${r.method()} ${r.url()} → ${answer ? answer.status() : 'no answer'}`);
  });
  context.on('requestfailed', (r) => push(seen.requests, `${r.method()} ${r.url()} → failed: ${r.failure()?.errorText}`));
  return context;
}

// A server harness (./harness.mjs): `output()` its printed lines, `events()` its last events;
// the result marks it ended.
export function recordServer(server) {
  servers.add(server);
  return () => {
    server.name += ' (ended)';
    server.ended = true;
  };
}

// What ended stays until the next case: a case's own cleanup closes its pages and servers
// before its failure is reported.
beforeEach(() => {
  for (const c of contexts) if (c.closed) contexts.delete(c);
  for (const s of servers) if (s.ended) servers.delete(s);
});

const tail = (list, n) => list.slice(-n).join('\n') || '(none)';

export function failureReport(name) {
  const parts = [`== "${name}" failed: what its pages and servers last did`];
  let i = 0;
  for (const c of contexts) {
    ++i;
    const closed = c.closed ? ' (closed)' : '';
    parts.push(`-- browser context ${i}${closed}: the pages' console (last 60)\n${tail(c.console, 60)}`);
    parts.push(`-- browser context ${i}${closed}: the pages' requests and the server's answers (last 60)\n${tail(c.requests, 60)}`);
  }
  for (const s of servers) {
    parts.push(`-- ${s.name} output (last 60 lines)\n${tail(s.output(), 60)}`);
    parts.push(`-- ${s.name} events (last 40)\n${tail(s.events(), 40)}`);
  }
  if (!contexts.size && !servers.size) parts.push('(no browser context or server was open)');
  return parts.join('\n');
}

afterEach((t) => {
  if (t.passed || (!contexts.size && !servers.size)) return;
  console.error(failureReport(t.fullName ?? t.name));
});
