import { describe, expect, it } from 'vitest';
import { importedDialogues, initialMapping, parseScript, readPastedScript } from './importScript';

const EXAMPLE = [
  "Alice: Welcome to the show! Today we're talking about AI voices.",
  "Bob: Thanks for having me. It's a fascinating topic.",
  "Alice: Let's dive right in.",
].join('\n');

describe('parseScript', () => {
  it('reads the example into three lines of two speakers', () => {
    const parsed = parseScript(EXAMPLE);
    expect(parsed.lines.map((l) => l.speaker)).toEqual(['Alice', 'Bob', 'Alice']);
    expect(parsed.lines[2].text).toBe("Let's dive right in.");
    expect(parsed.speakers).toEqual([
      { name: 'Alice', lines: 2 },
      { name: 'Bob', lines: 1 },
    ]);
  });

  it.each([
    ['splits at the first colon only', 'Note: remember: this', [{ speaker: 'Note', text: 'remember: this' }]],
    ['skips a line that starts with a colon', ': nobody', []],
    ['skips a line that ends right after its colon', 'Alice:   ', []],
    ['skips a line without a colon', 'just words', []],
    ['trims speaker and text', '   Bob   :\t  hi there  ', [{ speaker: 'Bob', text: 'hi there' }]],
    ['takes CRLF and blank lines', 'A: one\r\n\r\n  \r\nB: two\r\n', [{ speaker: 'A', text: 'one' }, { speaker: 'B', text: 'two' }]],
  ])('%s', (_name, text, lines) => {
    expect(parseScript(text).lines).toEqual(lines);
  });

  it('tells speakers apart by exact name, letter case included', () => {
    const parsed = parseScript('alice: a\nAlice: b\nalice: c');
    expect(parsed.speakers).toEqual([
      { name: 'alice', lines: 2 },
      { name: 'Alice', lines: 1 },
    ]);
  });
});

describe('readPastedScript', () => {
  it.each([
    ['', 'Please paste your script first.'],
    ['  \n\t ', 'Please paste your script first.'],
    ['no colon here\n: nor here', 'No speakers found. Use the format: Name: dialogue text'],
  ])('refuses %j', (text, error) => {
    expect(readPastedScript(text)).toEqual({ error });
  });
});

describe('speaker mapping and import', () => {
  it('maps speakers round the cast in order of first appearance', () => {
    const parsed = parseScript('C: 1\nA: 2\nB: 3\nA: 4');
    expect(initialMapping(parsed.speakers, 2)).toEqual([0, 1, 0]);
    expect(initialMapping(parsed.speakers, 6)).toEqual([0, 1, 2]);
  });

  it('makes lines with speed 1 and no pitch or volume, following the chosen mapping', () => {
    const parsed = parseScript(EXAMPLE);
    const lines = importedDialogues(parsed, initialMapping(parsed.speakers, 2));
    expect(lines).toEqual([
      { characterIndex: 0, text: "Welcome to the show! Today we're talking about AI voices.", speed: 1 },
      { characterIndex: 1, text: "Thanks for having me. It's a fascinating topic.", speed: 1 },
      { characterIndex: 0, text: "Let's dive right in.", speed: 1 },
    ]);
    expect(importedDialogues(parsed, [1, 1]).map((l) => l.characterIndex)).toEqual([1, 1, 1]);
    // A speaker left without a mapping speaks as the first character.
    expect(importedDialogues(parsed, []).map((l) => l.characterIndex)).toEqual([0, 0, 0]);
  });
});
