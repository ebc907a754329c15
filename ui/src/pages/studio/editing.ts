// Putting pasted text into the script where the cursor stands.

export interface Inserted {
  script: string;
  /** Where the cursor goes: right after the pasted text. */
  cursor: number;
}

const SPACE = /\s/;

/**
 * Replaces the selection [start, end) with `text`, adding a space (a line
 * break when the pasted text has several lines) where it would otherwise
 * run into the words around it.
 */
export function insertAt(script: string, text: string, start: number, end: number): Inserted {
  const from = Math.max(0, Math.min(start, script.length));
  const to = Math.max(from, Math.min(end, script.length));
  const before = script.slice(0, from);
  const after = script.slice(to);
  const separator = text.includes('\n') ? '\n' : ' ';
  const lead = before !== '' && !SPACE.test(before.at(-1)!) && !SPACE.test(text[0] ?? ' ') ? separator : '';
  const trail = after !== '' && !SPACE.test(after[0]) && !SPACE.test(text.at(-1) ?? ' ') ? separator : '';
  const middle = lead + text + trail;
  return { script: before + middle + after, cursor: before.length + lead.length + text.length };
}
