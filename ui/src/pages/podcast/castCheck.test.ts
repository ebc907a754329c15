import { describe, expect, it } from 'vitest';
import { BUILTIN_VOICES } from '../../stores/builtinVoices';
import { speaksOffline } from '../../voices';
import { castProblem, reachProblem } from './castCheck';

const line = (characterIndex: number, text = 'Hello.') => ({ characterIndex, text, speed: 1 });
const cast = (...voiceIds: string[]) => voiceIds.map((voiceId, i) => ({ name: ['Alice', 'Bob', ''][i], voiceId }));

describe('voices that cannot speak offline', () => {
  it('are the languages the offline engine lacks', () => {
    const online = new Set(BUILTIN_VOICES.filter((v) => !speaksOffline(v.locale)).map((v) => v.locale.split('-')[0]));
    expect([...online].sort()).toEqual(['fil', 'gl', 'iu', 'jv', 'km', 'lo', 'mn', 'ps', 'so', 'su', 'zu']);
    expect(speaksOffline('en-US')).toBe(true);
    expect(speaksOffline('iu-Latn-CA')).toBe(false);
  });
});

describe('the cast is checked before the first line', () => {
  it.each([
    ['every voice fine', cast('en-US-AriaNeural', 'de-DE-KatjaNeural'), [line(0), line(1)], null],
    ['a silent character is not checked', cast('en-US-AriaNeural', 'xx-XX-GoneNeural'), [line(0), line(1, '  ')], null],
    [
      'a voice missing from the list',
      cast('en-US-AriaNeural', 'en-US-AriaNeural', 'xx-XX-GoneNeural'),
      [line(2)],
      'Character 3 has no voice from the list. Choose one on the Characters step.',
    ],
  ])('%s', (_, characters, dialogues, expected) => {
    expect(castProblem({ characters, dialogues }, BUILTIN_VOICES)).toBe(expected);
  });
});

describe('the core says whether the voices can speak their lines now', () => {
  const refusal = "Blessica (Filipino) speaks only online: there is no offline voice for Filipino, and you're offline.";
  it.each([
    ['no problem', { problem: null, part: null }, null],
    ['about a line: its character is named', { problem: refusal, part: 1 }, `Bob: ${refusal}`],
    ['about the source as a whole', { problem: 'Out of reach.', part: null }, 'Out of reach.'],
  ])('%s', async (_, answer, expected) => {
    const calls: [string, object | undefined][] = [];
    const invoke = async <T,>(cmd: string, args?: object) => {
      calls.push([cmd, args]);
      return answer as T;
    };
    const draft = { characters: cast('en-US-AriaNeural', 'fil-PH-BlessicaNeural'), dialogues: [line(0), line(0, ' '), line(1, 'Kumusta.')] };
    expect(await reachProblem(draft, invoke)).toBe(expected);
    // Only spoken lines, each with its own voice.
    expect(calls).toEqual([
      ['voice_reach', { parts: [{ voice: 'en-US-AriaNeural', text: 'Hello.' }, { voice: 'fil-PH-BlessicaNeural', text: 'Kumusta.' }] }],
    ]);
  });

  it('leaves the refusal to the run when the core cannot be asked', async () => {
    const invoke = async <T,>(): Promise<T> => {
      throw new Error('bridge down');
    };
    expect(await reachProblem({ characters: cast('en-US-AriaNeural'), dialogues: [line(0)] }, invoke)).toBeNull();
  });
});
