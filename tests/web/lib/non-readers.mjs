// Clients on this machine that ask the server for a file and read nothing after its first bytes
// (a script, a stuck browser source, a program spending harvested keys).
import net from 'node:net';

// `count` connections that each ask for `target` with `headers` (lines without the ending), then
// read nothing more; `state` counts them as answered and ended.
export function nonReaders(port, target, count, headers = [], state = { sockets: [], answered: 0, ended: 0 }) {
  const extra = headers.map((h) => h + '\r\n').join('');
  for (let i = 0; i < count; i++) {
    const s = net.connect({ port, host: '127.0.0.1' }, () => {
      s.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n${extra}\r\n`);
    });
    s.once('data', () => {
      state.answered++;
      s.pause(); // the kernel's buffers fill, then nothing moves
    });
    s.on('error', () => {});
    s.once('close', () => state.ended++);
    state.sockets.push(s);
  }
  return state;
}
