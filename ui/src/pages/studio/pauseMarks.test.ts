import { describe, expect, it } from 'vitest';
import { pauseMarkCount, pauseMarksIn } from './pauseMarks';
import { insertAt } from './editing';
import { PAUSE_MARK } from './pauseMarks';

describe('pause marks in the editor', () => {
  it.each([
    ['none', 'Hello there.', 0],
    ['one in seconds', 'Hello. [pause 1.5s] There.', 1],
    ['milliseconds and letter case', '[PAUSE 800ms] a [Pause 2s]', 2],
    ['a bad value is still a mark (the core names it)', 'a [pause 2 minutes] b', 1],
    ['a word that only starts like one', '[pauses 2s] [pausefor 1s]', 0],
    ['unclosed on its line', '[pause 2s\n] later', 0],
    ['brackets that are not marks', '[note] [1s]', 0],
  ])('%s', (_, script, count) => {
    expect(pauseMarkCount(script)).toBe(count);
  });

  it('an inserted mark stands apart from the words around it and is counted', () => {
    const next = insertAt('One.Two.', PAUSE_MARK, 4, 4);
    expect(next).toEqual({ script: 'One. [pause 1s] Two.', cursor: 15 });
    expect(pauseMarkCount(next.script)).toBe(1);
  });

  it('lists where each mark stands, by line, up to a limit', () => {
    const script = 'One. [pause 1s]\nTwo.\n\n[PAUSE 800ms] Three [pause 2s]';
    expect(pauseMarksIn(script)).toEqual([
      { text: '[pause 1s]', start: 5, end: 15, line: 1 },
      { text: '[PAUSE 800ms]', start: 22, end: 35, line: 4 },
      { text: '[pause 2s]', start: 42, end: 52, line: 4 },
    ]);
    expect(pauseMarksIn(script, 2).map((m) => m.line)).toEqual([1, 4]);
    expect(pauseMarksIn('No marks here.')).toEqual([]);
  });
});
