// The editable lists of triggers and OBS actions: the entries with a remove button each, and the
// menu that adds one of a type.
import { useState } from 'react';
import { Button } from '../design/Button.jsx';

/** @template {string} T @param {{ label: string, types: T[], nameOf: (type: T) => string, onAdd: (type: T) => void }} props */
export function AddMenu({ label, types, nameOf, onAdd }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button size="sm" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        {'＋ '}
        {label}
      </Button>
      {open && (
        <div className="row" role="group" aria-label={label}>
          {types.map((type) => (
            <button
              key={type}
              type="button"
              className="chip"
              onClick={() => {
                onAdd(type);
                setOpen(false);
              }}
            >
              {nameOf(type)}
            </button>
          ))}
        </div>
      )}
    </>
  );
}

// The list of triggers or OBS actions: each entry with its type, fields and a remove button.
/**
 * @template E
 * @param {{
 *   entries: E[], invalid: ReadonlyArray<unknown>, empty: string, typeName: (entry: E) => string, removeLabel: string,
 *   onChange: (entries: E[]) => void, fields: (entry: E, i: number) => import('react').ReactNode,
 * }} props
 */
export function EntryList({ entries, invalid, empty, typeName, removeLabel, onChange, fields }) {
  if (entries.length === 0) return <p className="muted">{empty}</p>;
  return (
    <ul className="stack editor-triggers">
      {entries.map((entry, i) => (
        <li key={i} className={`editor-trigger${invalid[i] ? ' editor-trigger--invalid' : ''}`}>
          <span className="editor-trigger-type">{typeName(entry)}</span>
          <div className="editor-trigger-fields">{fields(entry, i)}</div>
          <Button
            variant="ghost"
            size="sm"
            square
            icon="close"
            aria-label={removeLabel}
            title={removeLabel}
            onClick={() => onChange(entries.filter((_, j) => j !== i))}
          />
        </li>
      ))}
    </ul>
  );
}
