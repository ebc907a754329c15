import { describe, expect, it } from 'vitest';
import { runLine, type RunView } from './runAnnouncer.svelte';

const texts = { noun: 'voice-over', done: () => 'Voice-over ready.' };
const view = (status: string, completed = 0, total = 0, error: string | null = null): RunView => ({ status, completed, total, error });

describe('what the live region reads about a run', () => {
  it.each([
    ['a start', null, view('chunking'), 'Generating the voice-over…'],
    ['chunks found', view('chunking'), view('generating', 0, 8), null],
    ['a quarter', view('generating', 1, 8), view('generating', 2, 8), '25% done: 2 of 8.'],
    ['no milestone between quarters', view('generating', 2, 8), view('generating', 3, 8), null],
    ['half way, jumping a quarter', view('generating', 1, 8), view('generating', 5, 8), '50% done: 5 of 8.'],
    ['the last chunk is the end, not a milestone', view('generating', 7, 8), view('generating', 8, 8), null],
    ['the end', view('concatenating', 8, 8), view('done', 8, 8), 'Voice-over ready.'],
    ['a failure', view('generating', 2, 8), view('error', 2, 8, 'Engine crashed.'), 'The voice-over failed: Engine crashed.'],
    ['a cancel', view('generating', 2, 8), view('cancelled', 2, 8), 'The voice-over was cancelled.'],
    ['back to idle', view('done'), view('idle'), null],
  ])('%s', (_, before, now, line) => {
    expect(runLine(before, now, texts)).toBe(line);
  });
});
