import { describe, expect, it } from 'vitest';
import { counted, formatTime } from './format';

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
