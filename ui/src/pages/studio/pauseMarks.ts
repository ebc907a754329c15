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
