#!/usr/bin/env node
// Prints the module graph of ui/src by folder and fails on an import cycle between files or
// between folders and on an import the layout forbids (scripts/layout.mjs: no screen imports
// another, design/, shared/ and i18n/ reach neither app/ nor a screen). Given another folder (the
// server's page scripts), it checks that one by the same rules.
//   node scripts/module-graph.mjs [--files] [src-dir]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { folderOf as folderIn, importProblem } from './layout.mjs';

const args = process.argv.slice(2);
const showFiles = args.includes('--files');
const src = path.resolve(
  args.find((a) => !a.startsWith('--')) ?? path.join(path.dirname(fileURLToPath(import.meta.url)), '../src'),
);

const CODE = /\.(m?js|jsx)$/;

function walk(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return walk(p);
    return CODE.test(e.name) ? [p] : [];
  });
}

// Comments go first so that an import written in one is not counted; a "//" inside a string (an
// address) is kept because it follows a quote or a colon.
const stripComments = (text) => text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"`\\])\/\/.*$/gm, '$1');
const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s*)(['"])([^'"\n]+)\1/g;

function importsOf(file) {
  const text = stripComments(fs.readFileSync(file, 'utf8'));
  const out = [];
  for (const m of text.matchAll(SPECIFIER)) {
    const spec = m[2];
    if (!spec.startsWith('.')) continue; // packages
    const base = path.resolve(path.dirname(file), spec);
    if (!base.startsWith(src + path.sep)) continue; // another tree (the page scripts), checked on its own
    const hit = [base, `${base}.js`, `${base}.jsx`, path.join(base, 'index.js')].find(
      (p) => fs.existsSync(p) && fs.statSync(p).isFile(),
    );
    if (!hit) throw new Error(`${path.relative(src, file)}: cannot resolve ${spec}`);
    out.push(hit);
  }
  return out;
}

const folderOf = (file) => folderIn(src, file);
const rel = (file) => path.relative(src, file);

// Strongly connected components (Tarjan); those with more than one member are cycles.
function cycles(nodes, next) {
  let index = 0;
  const idx = new Map();
  const low = new Map();
  const stack = [];
  const on = new Set();
  const found = [];
  const visit = (v) => {
    idx.set(v, index);
    low.set(v, index++);
    stack.push(v);
    on.add(v);
    for (const w of next(v)) {
      if (!idx.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (on.has(w)) low.set(v, Math.min(low.get(v), idx.get(w)));
    }
    if (low.get(v) === idx.get(v)) {
      const scc = [];
      let w;
      do {
        w = stack.pop();
        on.delete(w);
        scc.push(w);
      } while (w !== v);
      if (scc.length > 1 || next(v).includes(v)) found.push(scc.sort());
    }
  };
  for (const v of nodes) if (!idx.has(v)) visit(v);
  return found;
}

const files = walk(src).sort();
const edges = new Map(files.map((f) => [f, [...new Set(importsOf(f))]]));

const folderEdges = new Map(); // "a -> b" -> file edges
const problems = [];
for (const [from, tos] of edges) {
  const a = folderOf(from);
  for (const to of tos) {
    const b = folderOf(to);
    if (a === b) continue;
    const key = `${a} -> ${b}`;
    if (!folderEdges.has(key)) folderEdges.set(key, []);
    folderEdges.get(key).push(`${rel(from)} -> ${rel(to)}`);
    const why = importProblem(a, b);
    if (why) problems.push(`${rel(from)} imports ${rel(to)}: ${why}`);
  }
}

const folders = [...new Set(files.map(folderOf))].sort();
const folderNext = (f) =>
  [...folderEdges.keys()].filter((k) => k.startsWith(`${f} -> `)).map((k) => k.slice(f.length + 4));
for (const scc of cycles(folders, folderNext)) problems.push(`folder cycle: ${scc.join(', ')}`);
for (const scc of cycles(files, (f) => edges.get(f) ?? [])) problems.push(`import cycle: ${scc.map(rel).join(', ')}`);

const sorted = [...folderEdges].sort(([a], [b]) => a.localeCompare(b));
console.log(
  `${path.relative(process.cwd(), src)}: ${files.length} files in ${folders.length} folders, ${sorted.length} folder edges`,
);
for (const [key, list] of sorted) {
  console.log(`  ${key} (${list.length})`);
  if (showFiles) for (const e of list) console.log(`      ${e}`);
}
if (problems.length) {
  console.log(`\n${problems.length} problem(s):`);
  for (const p of problems) console.log(`  ${p}`);
  process.exit(1);
}
console.log('no cycle, no import between screens');
