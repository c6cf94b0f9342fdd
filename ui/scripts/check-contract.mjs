// Holds the front end's record types (src/app/records.js) to the shapes the back end's key tables
// write: every field name, whether it may be null or left out, and its kind, through every
// nested part. Usage: node scripts/check-contract.mjs <path of the `records` tool>
// (the tool's `--schema` prints the shapes), or `--schema <file>` for a saved copy.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const here = path.dirname(fileURLToPath(import.meta.url));
const recordsFile = path.resolve(here, '../src/app/records.js');

// The back end's records the windows read, each beside the type the front end gives it.
const ROOTS = [
  ['Status', 'Status'],
  ['Item', 'Item'],
  ['Settings', 'Settings'],
  ['LiveStatus', 'LiveStatus'],
];

function readSchema(argv) {
  if (argv[0] === '--schema') return JSON.parse(readFileSync(argv[1], 'utf8'));
  if (!argv[0]) throw new Error('usage: check-contract.mjs <records tool> | --schema <file>');
  return JSON.parse(execFileSync(argv[0], ['--schema'], { encoding: 'utf8' }));
}

function frontEndTypes() {
  const program = ts.createProgram([recordsFile], {
    allowJs: true,
    checkJs: true,
    noEmit: true,
    strict: true,
    exactOptionalPropertyTypes: true, // an optional field's type is what it holds when present
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
  });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(recordsFile);
  const module = source && checker.getSymbolAtLocation(source);
  if (!module) throw new Error(`${recordsFile}: not a module`);
  const types = new Map();
  for (const symbol of checker.getExportsOfModule(module))
    types.set(symbol.name, checker.getDeclaredTypeOfSymbol(symbol));
  return { checker, types, source };
}

/**
 * What a front-end type says of a value: its kind, whether it takes null, its words (a closed set
 * of strings), its element or its fields.
 */
function frontEndShape(checker, type) {
  const parts = type.isUnion() ? type.types : [type];
  const shape = {
    nullable: false,
    undefinable: false,
    kinds: new Set(),
    words: new Set(),
    openWords: false,
    parts: [],
  };
  for (const part of parts) {
    const f = part.flags;
    if (f & ts.TypeFlags.Null) shape.nullable = true;
    else if (f & ts.TypeFlags.Undefined) shape.undefinable = true;
    else if (f & (ts.TypeFlags.Any | ts.TypeFlags.Unknown)) shape.kinds.add('any');
    else if (f & ts.TypeFlags.StringLiteral) {
      shape.kinds.add('string');
      shape.words.add(/** @type {ts.StringLiteralType} */ (part).value);
    } else if (f & ts.TypeFlags.String) {
      shape.kinds.add('string');
      shape.openWords = true;
    } else if (f & (ts.TypeFlags.Number | ts.TypeFlags.NumberLiteral)) shape.kinds.add('number');
    else if (f & (ts.TypeFlags.Boolean | ts.TypeFlags.BooleanLiteral)) shape.kinds.add('boolean');
    else if (part.isIntersection() && part.types.some((t) => t.flags & ts.TypeFlags.String)) {
      shape.kinds.add('string'); // `string & {}`: any word beside the ones named
      shape.openWords = true;
    } else if (checker.isArrayType(part)) {
      shape.kinds.add('array');
      shape.parts.push(part);
    } else if (f & ts.TypeFlags.Object) {
      const index = checker.getIndexInfoOfType(part, ts.IndexKind.String);
      if (index && checker.getPropertiesOfType(part).length === 0) shape.kinds.add('map');
      else shape.kinds.add('object');
      shape.parts.push(part);
    } else shape.kinds.add(checker.typeToString(part));
  }
  return shape;
}

function compare(schema, fe, errors) {
  const { checker } = fe;
  const seen = new Set();

  const describe = (t) => (t.record ? `record ${t.record}` : t.union ? `union ${t.union}` : t.kind);

  function type(where, back, front) {
    const shape = frontEndShape(checker, front);
    if (Boolean(back.nullable) !== shape.nullable)
      errors.push(
        `${where}: the back end writes ${back.nullable ? 'null or a value' : 'never null'}, records.js says ${checker.typeToString(front)}`,
      );
    if (shape.kinds.has('any') || back.kind === 'any' || back.kind === 'codec') return;
    const want = back.record ? 'object' : back.union ? 'object' : back.kind === 'enum' ? 'string' : back.kind;
    if (shape.kinds.size !== 1 || !shape.kinds.has(want)) {
      errors.push(`${where}: the back end writes ${describe(back)}, records.js says ${checker.typeToString(front)}`);
      return;
    }
    if (back.kind === 'enum') {
      const words = new Set(back.words);
      const missing = back.words.filter((w) => !shape.words.has(w));
      const extra = [...shape.words].filter((w) => !words.has(w));
      if (!shape.openWords && missing.length) errors.push(`${where}: records.js lacks the words ${missing.join(', ')}`);
      if (extra.length) errors.push(`${where}: records.js has words the back end never writes: ${extra.join(', ')}`);
    } else if (back.kind === 'array') {
      const element = checker.getTypeArguments(/** @type {ts.TypeReference} */ (shape.parts[0]))[0];
      type(`${where}[]`, back.of, element);
    } else if (back.kind === 'map') {
      const index = checker.getIndexInfoOfType(shape.parts[0], ts.IndexKind.String);
      type(`${where}{}`, back.of, index.type);
    } else if (back.record) {
      record(where, back.record, shape.parts[0]);
    } else if (back.union) {
      union(where, back.union, front);
    }
  }

  // `tag`: the union's word, which the union writes, not the alternative's own table.
  function record(where, name, front, tag = null) {
    const key = `${name} ${checker.typeToString(front)}`;
    if (seen.has(key)) return;
    seen.add(key);
    const fields = schema.records[name];
    const props = new Map(
      checker
        .getPropertiesOfType(front)
        .filter((p) => p.name !== tag)
        .map((p) => [p.name, p]),
    );
    for (const field of fields) {
      const prop = props.get(field.key);
      const at = `${where}.${field.key}`;
      if (!prop) {
        errors.push(`${at}: the back end writes it, records.js has no such field`);
        continue;
      }
      props.delete(field.key);
      const optional = Boolean(prop.flags & ts.SymbolFlags.Optional);
      if (optional !== field.absent)
        errors.push(
          `${at}: the back end ${field.absent ? 'leaves it out when empty' : 'always writes it'}, records.js marks it ${optional ? 'optional' : 'always there'}`,
        );
      const decl = prop.valueDeclaration ?? prop.declarations?.[0];
      // A field left out when empty is never written as null.
      const written = field.absent ? { ...field.type, nullable: false } : field.type;
      type(at, written, checker.getTypeOfSymbolAtLocation(prop, decl ?? fe.source));
    }
    for (const extra of props.keys()) errors.push(`${where}.${extra}: records.js has it, the back end never writes it`);
  }

  function union(where, name, front) {
    const u = schema.unions[name];
    const parts = (front.isUnion() ? front.types : [front]).filter(
      (p) => !(p.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined)),
    );
    const byWord = new Map();
    for (const part of parts) {
      const tag = checker.getPropertyOfType(part, u.tag);
      const tagType = tag && checker.getTypeOfSymbolAtLocation(tag, tag.valueDeclaration ?? fe.source);
      if (!tagType || !(tagType.flags & ts.TypeFlags.StringLiteral)) {
        errors.push(`${where}: records.js has a kind of ${name} without a "${u.tag}" word`);
        continue;
      }
      byWord.set(/** @type {ts.StringLiteralType} */ (tagType).value, part);
    }
    for (const [word, recordName] of Object.entries(u.alternatives)) {
      const part = byWord.get(word);
      if (!part) {
        errors.push(`${where}: records.js lacks the kind "${word}"`);
        continue;
      }
      byWord.delete(word);
      record(`${where}<${word}>`, recordName, part, u.tag);
    }
    for (const word of byWord.keys())
      errors.push(`${where}: records.js has the kind "${word}", the back end never writes it`);
  }

  for (const [back, front] of ROOTS) {
    const t = fe.types.get(front);
    if (!t) {
      errors.push(`records.js has no type ${front}`);
      continue;
    }
    type(front, schema.roots[back], t);
  }
}

const errors = [];
compare(readSchema(process.argv.slice(2)), frontEndTypes(), errors);
if (errors.length) {
  console.error(
    `The front end's record types differ from what the back end writes (src/app/records.js):\n  ${errors.join('\n  ')}`,
  );
  process.exit(1);
}
console.log(`records.js matches the back end's ${ROOTS.length} records and their parts`);
