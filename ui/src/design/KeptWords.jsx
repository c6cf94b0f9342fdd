// Words that take turns in one place as wide as the longest of them, so that nothing beside them
// moves when another appears.

// One of a few words in a place as wide as the longest of them ("Copy" and "Copied"); only the
// shown one is read out.
/** @param {{ words: string[], shown: string }} props */
export function KeptWidth({ words, shown }) {
  // (two words may read alike in a language: only the first of them shows)
  const at = words.indexOf(shown);
  return (
    <span className="kept-width">
      {words.map((word, i) => (
        <span key={i} className={i === at ? undefined : 'is-off'} aria-hidden={i === at ? undefined : true}>
          {word}
        </span>
      ))}
    </span>
  );
}

// A word in a place also as wide as each of up to two others, which the style sheet draws unseen
// in the same cell: they are no text of the page, so what the control shows, reads out and is
// found by stays the shown word alone.
/** @param {{ shown: string, others: string[] }} props */
export function KeptPlace({ shown, others }) {
  const [a, b] = others.filter((word) => word !== shown);
  return (
    <span className="kept-place" data-kept-a={a} data-kept-b={b}>
      <span>{shown}</span>
    </span>
  );
}

// A button's word that gives way to a busy word ("Saving…", "…") while its step runs, in a place
// as wide as the longer of the two, so the button and what stands beside it keep their places.
/** @param {{ busy: boolean, idle: string, working?: string }} props */
export function BusyText({ busy, idle, working = '…' }) {
  return <KeptPlace shown={busy ? working : idle} others={[idle, working]} />;
}
