/** Seconds as whole minutes and two-digit seconds: 187.4 -> "3:07", 3725 -> "62:05". */
export function formatTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '0:00';
  const whole = Math.floor(seconds);
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  return `${minutes}:${String(rest).padStart(2, '0')}`;
}

/** "1 voice", "2 voices": the word takes "s" for every count but one. */
export function counted(n: number, word: string, format: (n: number) => string = String): string {
  return `${format(n)} ${n === 1 ? word : `${word}s`}`;
}

/** Where a job's pace is measured from: the moment and the count then. */
export interface PaceMark {
  at: number;
  completed: number;
}

/**
 * "About 3 min left" from the pace since `from`; null until a piece has
 * finished since then, or when nothing is left.
 */
export function timeLeft(from: PaceMark | null, completed: number, total: number, now: number): string | null {
  if (!from || completed >= total) return null;
  const done = completed - from.completed;
  if (done <= 0) return null;
  const ms = ((now - from.at) / done) * (total - completed);
  if (ms < 60_000) return 'Less than a minute left';
  return `About ${Math.round(ms / 60_000)} min left`;
}
