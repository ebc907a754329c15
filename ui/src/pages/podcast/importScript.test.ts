import { describe, expect, it } from 'vitest';
import { importedDialogues, initialMapping, readPastedScript, type ParsedScript } from './importScript';

const PARSED: ParsedScript = {
  lines: [
    { speaker: 'Alice', text: "Welcome to the show! Today we're talking about AI voices." },
    { speaker: 'Bob', text: "Thanks for having me. It's a fascinating topic." },
    { speaker: 'Alice', text: "Let's dive right in." },
  ],
  speakers: [
    { name: 'Alice', lines: 2 },
    { name: 'Bob', lines: 1 },
  ],
  unattributed: [],
};

describe('readPastedScript', () => {
  it.each([
    ['', 'Please paste your script first.'],
    ['  \n\t ', 'Please paste your script first.'],
    ['no colon here\n: nor here', 'No speakers found. Use the format: Name: dialogue text'],
  ])('refuses %j', async (text, error) => {
    const invoke = async <T,>() => ({ lines: [], speakers: [], unattributed: [] }) as T;
    expect(await readPastedScript(invoke, text)).toEqual({ error });
  });

  it('asks the core to read the script', async () => {
    const asked: unknown[] = [];
    const invoke = async <T,>(cmd: string, args?: object) => {
      asked.push([cmd, args]);
      return PARSED as T;
    };
    expect(await readPastedScript(invoke, 'Alice: hi')).toEqual({ parsed: PARSED });
    expect(asked).toEqual([['parse_podcast_script', { text: 'Alice: hi', characters: [] }]]);
    asked.length = 0;
    await readPastedScript(invoke, 'Alice: hi', ['Alice', 'Bob']);
    expect(asked).toEqual([['parse_podcast_script', { text: 'Alice: hi', characters: ['Alice', 'Bob'] }]]);
  });
});

describe('speaker mapping and import', () => {
  it("starts from the core's choice of character for each speaker", () => {
    const speakers = [{ name: 'Claar', lines: 1, character: 0, byName: false }, { name: 'Clara', lines: 2, character: 1, byName: true }];
    expect(initialMapping(speakers)).toEqual([0, 1]);
    expect(initialMapping([{ name: 'A', lines: 1 }])).toEqual([0]);
  });

  it('makes lines with speed 1 and no pitch or volume, following the chosen mapping', () => {
    const lines = importedDialogues(PARSED, [0, 1]);
    expect(lines).toEqual([
      { characterIndex: 0, text: "Welcome to the show! Today we're talking about AI voices.", speed: 1 },
      { characterIndex: 1, text: "Thanks for having me. It's a fascinating topic.", speed: 1 },
      { characterIndex: 0, text: "Let's dive right in.", speed: 1 },
    ]);
    expect(importedDialogues(PARSED, [1, 1]).map((l) => l.characterIndex)).toEqual([1, 1, 1]);
    // A speaker left without a mapping speaks as the first character.
    expect(importedDialogues(PARSED, []).map((l) => l.characterIndex)).toEqual([0, 0, 0]);
  });
});
