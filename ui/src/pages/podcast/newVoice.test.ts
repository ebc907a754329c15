import { describe, expect, it } from 'vitest';
import { BUILTIN_VOICES } from '../../stores/builtinVoices';
import { newCharacterVoice } from './newVoice';

describe("a new character's voice", () => {
  it.each([
    ['the browser locale', ['de-AT'], null, 'de-AT-IngridNeural'],
    ['the browser language when its region has no voice', ['de-LU'], null, 'de-AT-IngridNeural'],
    ['the default voice when it speaks the browser language', ['en-GB'], 'en-US-AriaNeural', 'en-US-AriaNeural'],
    ['the browser language over a default voice of another', ['fr-FR'], 'en-US-AriaNeural', 'fr-FR-DeniseNeural'],
    ['the next browser language when the first has no voice', ['xx', 'ja-JP'], null, 'ja-JP-KeitaNeural'],
    ['the default voice when no browser language has a voice', ['xx'], 'en-US-AriaNeural', 'en-US-AriaNeural'],
    ['the first voice when nothing else fits', [], null, 'af-ZA-AdriNeural'],
  ])('%s', (_, locales, preset, expected) => {
    expect(newCharacterVoice(BUILTIN_VOICES, locales, preset)).toBe(expected);
  });
});
