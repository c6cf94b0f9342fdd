// What both the harnesses' watchdog (./watchdog.mjs) and the test runner's backstop
// (./backstop.mjs) read of a run: the processes below one, and a run's folder copied as evidence.
import {
  chmodSync,
  copyFileSync,
  lstatSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  statSync,
  symlinkSync,
  unlinkSync,
} from 'node:fs';
import net from 'node:net';
import { join } from 'node:path';

export const read = (path) => {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return null;
  }
};

// Regular files, folders and links only: a run's sockets and pipes are no evidence.
// Folders keep their modes: a copy put back (a start tried again) still has a private runtime folder.
export function copyTree(from, to) {
  mkdirSync(to, { recursive: true });
  try {
    chmodSync(to, statSync(from).mode & 0o7777);
  } catch {
    // went meanwhile
  }
  for (const name of readdirSync(from)) {
    const [src, dst] = [join(from, name), join(to, name)];
    try {
      const st = lstatSync(src);
      if (st.isDirectory()) copyTree(src, dst);
      else if (st.isFile()) copyFileSync(src, dst);
      else if (st.isSymbolicLink()) symlinkSync(readlinkSync(src), dst);
    } catch {
      // went meanwhile
    }
  }
}

// Every process below `pid`, with its command name and executable.
export function descendants(pid) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = read(`/proc/${name}/stat`);
    if (stat) parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
  }
  const out = [];
  const walk = (p) => {
    for (const [child, pp] of parent) {
      if (pp !== p) continue;
      let exe = null;
      try {
        exe = readlinkSync(`/proc/${child}/exe`);
      } catch {
        // a zombie, or gone
      }
      out.push({ pid: child, name: (read(`/proc/${child}/comm`) ?? '').trim(), exe, group: group(child) });
      walk(child);
    }
  };
  walk(pid);
  return out;
}

// The process group of `pid` (null once it has gone).
export function group(pid) {
  const stat = read(`/proc/${pid}/stat`);
  return stat ? Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]) : null;
}

// What an X server left behind once ended: its display's socket, and the lock file naming it
// where it takes one. Xvfb removes both itself on SIGTERM; a server killed outright leaves them,
// and they pile up in the shared socket folder. `sockets` are the socket files it made, as
// `socketFile` read them while it ran: one is removed only while it is still that very file and
// no server answers on it, so the next server on the same display (the lowest free one is taken
// at once, by this machine's other suites too) keeps its own, made or being made.
export async function sweepX(pid, sockets = []) {
  let names = [];
  try {
    names = readdirSync('/tmp');
  } catch {
    // no /tmp: no lock either
  }
  const state = read(`/proc/${pid}/stat`);
  if (state && !/^[ZX]/.test(state.slice(state.lastIndexOf(')') + 2))) return; // still running
  for (const name of names) {
    if (/^\.X\d+-lock$/.test(name) && Number(read(`/tmp/${name}`)?.trim()) === pid) remove(`/tmp/${name}`);
  }
  for (const socket of sockets) {
    if (!socket || !sameFile(socket)) continue;
    if (!(await answers(socket.path)) && sameFile(socket)) remove(socket.path);
  }
}

// A socket file as it is now, to tell it later from another of the same name.
export function socketFile(path) {
  try {
    const st = lstatSync(path);
    return st.isSocket() ? { path, dev: st.dev, ino: st.ino, birth: st.birthtimeMs } : null;
  } catch {
    return null;
  }
}
const sameFile = (was) => {
  const now = socketFile(was.path);
  return now !== null && now.dev === was.dev && now.ino === was.ino && now.birth === was.birth;
};

const remove = (file) => {
  try {
    unlinkSync(file);
  } catch {
    // gone meanwhile
  }
};
const answers = (socket) =>
  new Promise((resolve) => {
    const c = net.connect(socket);
    c.on('connect', () => {
      c.destroy();
      resolve(true);
    });
    c.on('error', () => resolve(false));
  });

// The X display socket files `pid` listens on now (as `socketFile` reads them), by its socket
// descriptors and the kernel's table of Unix sockets.
export function xSockets(pid) {
  const inodes = new Set();
  try {
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
      try {
        const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
        if (m) inodes.add(m[1]);
      } catch {
        // closed meanwhile
      }
    }
  } catch {
    return [];
  }
  const out = [];
  for (const line of (read('/proc/net/unix') ?? '').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f.length >= 8 && inodes.has(f[6]) && /^\/tmp\/\.X11-unix\/X\d+$/.test(f[7])) out.push(f[7]);
  }
  return [...new Set(out)].map(socketFile);
}
