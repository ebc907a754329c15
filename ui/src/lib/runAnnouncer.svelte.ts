// Tells a screen-reader user how a job goes, through the page's polite live
// region: its start, each quarter of the way, and how it ended.
import { announce } from '../shell/announce.svelte';

export interface RunView {
  status: string;
  completed: number;
  total: number;
  error: string | null;
}

export interface RunTexts {
  /** What the job makes: "voice-over", "podcast". */
  noun: string;
  /** The line read when it has finished. */
  done: () => string;
}

/** The line for a change from one view of the run to the next, or null. */
export function runLine(before: RunView | null, now: RunView, texts: RunTexts): string | null {
  if (before?.status !== now.status) {
    switch (now.status) {
      case 'generating':
        if (before?.status === 'chunking') return null;
        return `Generating the ${texts.noun}…`;
      case 'chunking':
        return `Generating the ${texts.noun}…`;
      case 'done':
        return texts.done();
      // Worded apart from the lines on screen, so a search for those finds them once.
      case 'cancelled':
        return `The ${texts.noun} was cancelled.`;
      case 'error':
        return `The ${texts.noun} failed: ${now.error ?? 'unknown error'}`;
      default:
        return null;
    }
  }
  if (now.status !== 'generating' || now.total <= 0 || !before) return null;
  const quarter = (n: number) => Math.floor((n / now.total) * 4);
  const reached = quarter(now.completed);
  if (reached > quarter(before.completed) && reached > 0 && reached < 4) {
    return `${reached * 25}% done: ${now.completed} of ${now.total}.`;
  }
  return null;
}

/** Follows a run for as long as the calling component lives. */
export function announceRun(read: () => RunView, texts: RunTexts): void {
  // The run may be older than the page: what it is on arrival is not news.
  let before: RunView | null = null;
  let arrived = false;
  $effect(() => {
    const now = { ...read() };
    const line = arrived ? runLine(before, now, texts) : null;
    arrived = true;
    before = now;
    if (line) announce(line);
  });
}
