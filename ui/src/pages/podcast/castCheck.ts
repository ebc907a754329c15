// Checked before the first line is spoken: a voice that cannot speak would
// otherwise stop the podcast partway, after the lines before it were made.
// Whether a voice can speak its lines with the source in use is the core's
// word (voice_reach), the same the podcast commands refuse with.

import type { PodcastState, VoiceEntry } from '../../stores';
import { spokenLines } from './request';

type Draft = Pick<PodcastState, 'characters' | 'dialogues'>;

const who = (draft: Draft, i: number) => draft.characters[i]?.name.trim() || `Character ${i + 1}`;

/** The first character who speaks with a voice missing from the list, as a line to show, or null. */
export function castProblem(draft: Draft, voices: readonly VoiceEntry[]): string | null {
  const speaking = new Set(spokenLines(draft.dialogues).map((d) => d.characterIndex));
  for (const [i, character] of draft.characters.entries()) {
    if (!speaking.has(i)) continue;
    if (!voices.some((v) => v.shortName === character.voiceId)) {
      return `${who(draft, i)} has no voice from the list. Choose one on the Characters step.`;
    }
  }
  return null;
}

interface ReachAnswer {
  problem: string | null;
  part: number | null;
}

/**
 * The core's refusal for the spoken lines with their voices (a voice the
 * offline engine cannot speak while offline, "Online only" out of reach),
 * naming the character it is about; null when the podcast may start.
 */
export async function reachProblem(
  draft: Draft,
  invoke: <T>(cmd: string, args?: object) => Promise<T>,
): Promise<string | null> {
  const lines = spokenLines(draft.dialogues);
  const parts = lines.map((d) => ({ voice: draft.characters[d.characterIndex]?.voiceId ?? '', text: d.text }));
  let answer: ReachAnswer | null;
  try {
    answer = await invoke<ReachAnswer | null>('voice_reach', { parts });
  } catch {
    return null; // the run itself refuses then, with the same words
  }
  if (!answer?.problem) return null;
  if (answer.part === null || lines[answer.part] === undefined) return answer.problem;
  return `${who(draft, lines[answer.part].characterIndex)}: ${answer.problem}`;
}
