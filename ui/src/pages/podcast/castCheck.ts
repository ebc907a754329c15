// Checked before the first line is spoken: a voice that cannot speak would
// otherwise stop the podcast partway, after the lines before it were made.

import type { PodcastState, VoiceEntry } from '../../stores';
import { displayName, languageName, speaksOffline } from '../../voices';
import { spokenLines } from './request';

/**
 * The first reason a character who speaks cannot be voiced, or null: a voice
 * missing from the list, or a voice that speaks only online while offline.
 */
export function castProblem(
  draft: Pick<PodcastState, 'characters' | 'dialogues'>,
  voices: readonly VoiceEntry[],
  offline: boolean,
): string | null {
  const speaking = new Set(spokenLines(draft.dialogues).map((d) => d.characterIndex));
  for (const [i, character] of draft.characters.entries()) {
    if (!speaking.has(i)) continue;
    const who = character.name.trim() || `Character ${i + 1}`;
    const voice = voices.find((v) => v.shortName === character.voiceId);
    if (!voice) return `${who} has no voice from the list. Choose one on the Characters step.`;
    if (offline && !speaksOffline(voice.locale)) {
      return `${who}'s voice, ${displayName(voice.shortName)} (${languageName(voice.locale)}), speaks only online and you're offline. Choose another voice on the Characters step.`;
    }
  }
  return null;
}
