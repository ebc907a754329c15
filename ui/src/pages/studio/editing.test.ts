import { describe, expect, it } from 'vitest';
import { insertAt } from './editing';

describe('paste at the cursor', () => {
  it.each([
    ['an empty script', '', 'Hello.', 0, 0, 'Hello.', 6],
    ['the end, after a word', 'One.', 'Two.', 4, 4, 'One. Two.', 9],
    ['the end, after a space', 'One. ', 'Two.', 5, 5, 'One. Two.', 9],
    ['the middle of a line', 'One.Three.', 'Two.', 4, 4, 'One. Two. Three.', 9],
    ['the start', 'Two.', 'One.', 0, 0, 'One. Two.', 4],
    ['several lines', 'Intro.', 'A.\nB.', 6, 6, 'Intro.\nA.\nB.', 12],
    ['a selection it replaces', 'Keep this here.', 'that', 5, 9, 'Keep that here.', 9],
    ['a cursor past the end', 'One.', 'Two.', 99, 99, 'One. Two.', 9],
  ])('%s', (_, script, text, start, end, expected, cursor) => {
    expect(insertAt(script, text, start, end)).toEqual({ script: expected, cursor });
  });
});
