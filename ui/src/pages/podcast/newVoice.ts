// The voice a newly added character starts with.

import type { VoiceEntry } from '../../stores';
import { languageCode } from '../../voices';

/**
 * A voice in the user's language: the default voice setting when it speaks
 * that language, else the first voice of the browser's locale, else of its
 * language; without any, the default voice setting, else the list's first.
 */
export function newCharacterVoice(
  voices: readonly VoiceEntry[],
  browserLocales: readonly string[],
  defaultShortName: string | null,
): string {
  const preset = voices.find((v) => v.shortName === defaultShortName);
  for (const locale of browserLocales) {
    const code = languageCode(locale).toLowerCase();
    if (code === '') continue;
    if (preset && languageCode(preset.locale).toLowerCase() === code) return preset.shortName;
    const exact = voices.find((v) => v.locale.toLowerCase() === locale.toLowerCase());
    if (exact) return exact.shortName;
    const sameLanguage = voices.find((v) => languageCode(v.locale).toLowerCase() === code);
    if (sameLanguage) return sameLanguage.shortName;
  }
  return preset?.shortName ?? voices[0]?.shortName ?? '';
}
