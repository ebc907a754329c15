import { describe, expect, it } from 'vitest';
import { BUILTIN_VOICES } from '../../stores/builtinVoices';
import { speaksOffline } from '../../voices';
import { castProblem } from './castCheck';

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
    ['every voice fine', cast('en-US-AriaNeural', 'de-DE-KatjaNeural'), [line(0), line(1)], true, null],
    ['online-only voice while online', cast('en-US-AriaNeural', 'fil-PH-BlessicaNeural'), [line(0), line(1)], false, null],
    [
      'online-only voice while offline, even on a late line',
      cast('en-US-AriaNeural', 'fil-PH-BlessicaNeural'),
      [line(0), line(0), line(1)],
      true,
      "Bob's voice, Blessica (Filipino), speaks only online and you're offline. Choose another voice on the Characters step.",
    ],
    ['a silent character is not checked', cast('en-US-AriaNeural', 'fil-PH-BlessicaNeural'), [line(0), line(1, '  ')], true, null],
    [
      'a voice missing from the list',
      cast('en-US-AriaNeural', 'en-US-AriaNeural', 'xx-XX-GoneNeural'),
      [line(2)],
      false,
      'Character 3 has no voice from the list. Choose one on the Characters step.',
    ],
  ])('%s', (_, characters, dialogues, offline, expected) => {
    expect(castProblem({ characters, dialogues }, BUILTIN_VOICES, offline)).toBe(expected);
  });
});
