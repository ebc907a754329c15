// The pause marks the editor points out. Only where marks stand is found
// here, so the user sees them; their lengths are read, and bad ones refused,
// by the core when a voice-over starts.

/** The mark the "Insert pause" button puts in. */
export const PAUSE_MARK = '[pause 1s]';

// "[pause" then white space or "]", up to the next "]" on the same line.
const MARK = /\[pause(?:[ \t][^\]\n]*)?\]/gi;

export function pauseMarkCount(script: string): number {
  if (!script.includes('[')) return 0;
  return script.match(MARK)?.length ?? 0;
}

export interface PauseMarkAt {
  text: string;
  start: number;
  end: number;
  line: number;
}

/**
 * Where the first `limit` marks stand, for the list beside the editor that
 * shows each one and selects it in the script.
 */
export function pauseMarksIn(script: string, limit = 24): PauseMarkAt[] {
  if (!script.includes('[')) return [];
  const found: PauseMarkAt[] = [];
  let line = 1;
  let counted = 0;
  for (const m of script.matchAll(MARK)) {
    if (found.length === limit) break;
    for (let i = counted; i < m.index; i++) if (script.charCodeAt(i) === 10) line++;
    counted = m.index;
    found.push({ text: m[0], start: m.index, end: m.index + m[0].length, line });
  }
  return found;
}
