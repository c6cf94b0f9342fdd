// What both the harnesses' watchdog (./watchdog.mjs) and the test runner's backstop
// (./backstop.mjs) read of a run: the processes below one, and a run's folder copied as evidence.
import { copyFileSync, lstatSync, mkdirSync, readFileSync, readdirSync, readlinkSync, symlinkSync, unlinkSync } from 'node:fs';
import { join } from 'node:path';

export const read = (path) => {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return null;
  }
};

// Regular files, folders and links only: a run's sockets and pipes are no evidence.
export function copyTree(from, to) {
  mkdirSync(to, { recursive: true });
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

// What X server `pid` left behind once ended: the lock file that names it and its display's
// socket. Xvfb removes both itself on SIGTERM; a server killed outright leaves them, and a later
// server meets a stale display. Only files whose lock names `pid` are touched.
export function sweepX(pid) {
  let names = [];
  try {
    names = readdirSync('/tmp');
  } catch {
    return;
  }
  for (const name of names) {
    const display = /^\.X(\d+)-lock$/.exec(name)?.[1];
    if (!display || Number(read(`/tmp/${name}`)?.trim()) !== pid) continue;
    const state = read(`/proc/${pid}/stat`);
    if (state && !/^[ZX]/.test(state.slice(state.lastIndexOf(')') + 2))) continue; // still running
    for (const file of [`/tmp/.X11-unix/X${display}`, `/tmp/${name}`]) {
      try {
        unlinkSync(file);
      } catch {
        // gone meanwhile
      }
    }
  }
}
