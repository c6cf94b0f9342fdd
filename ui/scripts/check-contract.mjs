// Holds the front end's record types (src/app/records.js) and the overlay page's protocol types
// (the server's pages/scripts/overlay/protocol.js) to the shapes the back end's key tables write:
// every field name, whether it may be null or left out, and its kind, through every nested part. Usage: node scripts/check-contract.mjs <path of the `records` tool>
// (the tool's `--schema` prints the shapes), or `--schema <file>` for a saved copy.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const here = path.dirname(fileURLToPath(import.meta.url));
const recordsFile = path.resolve(here, '../src/app/records.js');
const overlayFile = path.resolve(here, '../../src/server/pages/scripts/overlay/protocol.js');

// The back end's records the windows and the overlay page read, each beside the type the script
// gives it and the file that declares that type.
const ROOTS = [
  ['Status', 'Status', recordsFile],
  ['Item', 'Item', recordsFile],
  ['Settings', 'Settings', recordsFile],
  ['LiveStatus', 'LiveStatus', recordsFile],
  ['PlayLogEntry', 'PlayLogEntry', recordsFile],
  ['PackInfo', 'PackInfo', recordsFile],
  ['OnlineResult', 'OnlineResult', recordsFile],
  ['StreamerRecord', 'StreamerRecord', recordsFile],
  ['StreamerSettings', 'StreamerSettings', recordsFile],
  ['OverlayMessage', 'OverlayMessage', overlayFile],
  ['OverlayReply', 'OverlayReply', overlayFile],
];

function readSchema(argv) {
  if (argv[0] === '--schema') return JSON.parse(readFileSync(argv[1], 'utf8'));
  if (!argv[0]) throw new Error('usage: check-contract.mjs <records tool> | --schema <file>');
  return JSON.parse(execFileSync(argv[0], ['--schema'], { encoding: 'utf8' }));
}

function frontEndTypes() {
  const files = [...new Set(ROOTS.map(([, , file]) => file))];
  const program = ts.createProgram(files, {
    allowJs: true,
    checkJs: true,
    noEmit: true,
    strict: true,
    exactOptionalPropertyTypes: true, // an optional field's type is what it holds when present
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
  });
  const checker = program.getTypeChecker();
  /** @type {Map<string, Map<string, ts.Type>>} each file's exported types by name */
  const types = new Map();
  let source;
  for (const file of files) {
    source = program.getSourceFile(file);
    const module = source && checker.getSymbolAtLocation(source);
    if (!module) throw new Error(`${file}: not a module`);
    const own = new Map();
    for (const symbol of checker.getExportsOfModule(module))
      own.set(symbol.name, checker.getDeclaredTypeOfSymbol(symbol));
    types.set(file, own);
  }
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
    // A number that is not finite is written as null: a script may say so or leave it unsaid.
    const nullOk = back.nonFinite && !back.nullable;
    if (!nullOk && Boolean(back.nullable) !== shape.nullable)
      errors.push(
        `${where}: the back end writes ${back.nullable ? 'null or a value' : 'never null'}, the script says ${checker.typeToString(front)}`,
      );
    if (shape.kinds.has('any') || back.kind === 'any' || back.kind === 'codec') return;
    const want = back.record ? 'object' : back.union ? 'object' : back.kind === 'enum' ? 'string' : back.kind;
    if (shape.kinds.size !== 1 || !shape.kinds.has(want)) {
      errors.push(`${where}: the back end writes ${describe(back)}, the script says ${checker.typeToString(front)}`);
      return;
    }
    if (back.kind === 'enum') {
      const words = new Set(back.words);
      const missing = back.words.filter((w) => !shape.words.has(w));
      const extra = [...shape.words].filter((w) => !words.has(w));
      if (!shape.openWords && missing.length) errors.push(`${where}: the script lacks the words ${missing.join(', ')}`);
      if (extra.length) errors.push(`${where}: the script has words the back end never writes: ${extra.join(', ')}`);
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
        errors.push(`${at}: the back end writes it, the script has no such field`);
        continue;
      }
      props.delete(field.key);
      const optional = Boolean(prop.flags & ts.SymbolFlags.Optional);
      if (optional !== field.absent)
        errors.push(
          `${at}: the back end ${field.absent ? 'leaves it out when empty' : 'always writes it'}, the script marks it ${optional ? 'optional' : 'always there'}`,
        );
      const decl = prop.valueDeclaration ?? prop.declarations?.[0];
      type(at, field.type, checker.getTypeOfSymbolAtLocation(prop, decl ?? fe.source));
    }
    for (const extra of props.keys()) errors.push(`${where}.${extra}: the script has it, the back end never writes it`);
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
        errors.push(`${where}: the script has a kind of ${name} without a "${u.tag}" word`);
        continue;
      }
      byWord.set(/** @type {ts.StringLiteralType} */ (tagType).value, part);
    }
    for (const [word, recordName] of Object.entries(u.alternatives)) {
      const part = byWord.get(word);
      if (!part) {
        errors.push(`${where}: the script lacks the kind "${word}"`);
        continue;
      }
      byWord.delete(word);
      record(`${where}<${word}>`, recordName, part, u.tag);
    }
    for (const word of byWord.keys())
      errors.push(`${where}: the script has the kind "${word}", the back end never writes it`);
  }

  for (const [back, front, file] of ROOTS) {
    const t = fe.types.get(file)?.get(front);
    if (!t) {
      errors.push(`${path.basename(file)} has no type ${front}`);
      continue;
    }
    type(front, schema.roots[back], t);
  }
}

const errors = [];
compare(readSchema(process.argv.slice(2)), frontEndTypes(), errors);
if (errors.length) {
  console.error(
    `The scripts' record types differ from what the back end writes (src/app/records.js, the overlay's protocol.js):\n  ${errors.join('\n  ')}`,
  );
  process.exit(1);
}
console.log(`records.js and protocol.js match the back end's ${ROOTS.length} records and their parts`);
