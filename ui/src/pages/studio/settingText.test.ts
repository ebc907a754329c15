import { describe, expect, it } from 'vitest';
import { formSetting, isNeutral, readSetting } from './settingText';
import { countCharacters, countWords, counterLine } from './counters';

describe('setting texts', () => {
  it.each([
    [25, '%', '+25%'],
    [0, '%', '+0%'],
    [0, 'Hz', '+0Hz'],
    [-7, 'Hz', '-7Hz'],
    [-50, '%', '-50%'],
    [100, '%', '+100%'],
  ] as const)('forms %d%s as %s', (n, unit, text) => {
    expect(formSetting(n, unit)).toBe(text);
  });

  it.each([
    ['+25%', 25],
    ['-10Hz', -10],
    ['+0%', 0],
    ['-0%', 0],
    ['', 0],
    ['fast', 0],
    ['x12y-3', 12],
    ['--5%', -5],
    ['+1.5%', 1],
  ])('reads %j as %d', (text, n) => {
    expect(readSetting(text)).toBe(n);
  });

  it('reads every formed value back', () => {
    for (let n = -50; n <= 100; n++) expect(readSetting(formSetting(n, '%'))).toBe(n);
  });

  it('is neutral only when all three read as zero', () => {
    expect(isNeutral({ rate: '+0%', pitch: '+0Hz', volume: '+0%' })).toBe(true);
    expect(isNeutral({ rate: '+0%', pitch: '-1Hz', volume: '+0%' })).toBe(false);
    // a stored record with members missing reads them as 0
    expect(isNeutral({ rate: '+0%' })).toBe(true);
  });
});

describe('script counters', () => {
  it.each([
    ['', 0, 0],
    ['   ', 0, 3],
    ['  hello world', 2, 13],
    ['one\n\ntwo\tthree ', 3, 15],
    // an emoji is two UTF-16 units
    ['🎙️ on', 2, 6],
  ])('%j has %d words and %d characters', (script, words, chars) => {
    expect(countWords(script)).toBe(words);
    expect(countCharacters(script)).toBe(chars);
  });

  it('groups both numbers by locale', () => {
    const script = 'a '.repeat(1500);
    expect(counterLine(script, 'en-US')).toBe('1,500 words · 3,000 characters');
    expect(counterLine('a', 'en-US')).toBe('1 word · 1 character');
  });
});
