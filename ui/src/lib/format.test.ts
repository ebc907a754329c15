import { describe, expect, it } from 'vitest';
import { counted, formatTime, timeLeft } from './format';

describe('formatTime', () => {
  it.each([
    [0, '0:00'],
    [9.99, '0:09'],
    [60, '1:00'],
    [187.4, '3:07'],
    [3725, '62:05'],
    [Number.NaN, '0:00'],
    [Number.POSITIVE_INFINITY, '0:00'],
  ])('%s s reads %s', (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });
});

describe('counted words', () => {
  it.each([
    [0, 'voice', '0 voices'],
    [1, 'voice', '1 voice'],
    [2, 'line', '2 lines'],
    [1, 'dialogue', '1 dialogue'],
  ])('%d %s', (n, word, text) => {
    expect(counted(n, word)).toBe(text);
  });

  it('formats the number as asked', () => {
    expect(counted(1500, 'word', new Intl.NumberFormat('en-US').format)).toBe('1,500 words');
  });
});

describe('time left', () => {
  const from = { at: 0, completed: 2 };
  it.each([
    ['nothing measured yet', null, 5, 10, 60_000, null],
    ['no piece finished since the mark', from, 2, 10, 60_000, null],
    ['all done', from, 10, 10, 60_000, null],
    ['under a minute', from, 4, 6, 20_000, 'Less than a minute left'],
    ['minutes, rounded', from, 4, 10, 50_000, 'About 3 min left'],
    ['a resumed job counts only what it made itself', { at: 1_000, completed: 30 }, 31, 40, 61_000, 'About 9 min left'],
  ] as const)('%s', (_what, mark, completed, total, now, text) => {
    expect(timeLeft(mark, completed, total, now)).toBe(text);
  });
});
