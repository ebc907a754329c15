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
