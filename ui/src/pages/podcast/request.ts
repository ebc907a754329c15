// What the page sends to generate_podcast, and the numbers it shows about
// the draft and the run.

import type { PodcastCharacter, PodcastDialogue, PodcastState } from '../../stores';

export interface PodcastRequest {
  name: string;
  characters: PodcastCharacter[];
  dialogues: PodcastDialogue[];
  gapMs: number;
}

export function hasText(line: Pick<PodcastDialogue, 'text'>): boolean {
  return line.text.trim() !== '';
}

/** The lines that will be spoken: text that is not blank once trimmed. */
export function spokenLines(dialogues: readonly PodcastDialogue[]): PodcastDialogue[] {
  return dialogues.filter(hasText);
}

/**
 * The request for the draft as it stands: the name untrimmed, the whole
 * cast, the spoken lines exactly as stored (a line without pitch or volume
 * goes without them) and the gap.
 */
export function buildPodcastRequest(draft: PodcastState): PodcastRequest {
  return {
    name: draft.podcastName,
    characters: draft.characters.map((c) => ({ name: c.name, voiceId: c.voiceId })),
    dialogues: spokenLines(draft.dialogues).map((line) => {
      const out: PodcastDialogue = { characterIndex: line.characterIndex, text: line.text, speed: line.speed };
      if (line.pitch !== undefined) out.pitch = line.pitch;
      if (line.volume !== undefined) out.volume = line.volume;
      return out;
    }),
    gapMs: draft.gapMs,
  };
}

/** Sum of the lines' text lengths (UTF-16 units), blank lines included. */
export function characterTotal(dialogues: readonly PodcastDialogue[]): number {
  return dialogues.reduce((sum, line) => sum + line.text.length, 0);
}

function signed(n: number): string {
  return n > 0 ? `+${n}` : String(n);
}

export const formatSpeed = (speed: number): string => `${speed.toFixed(1)}x`;
export const formatPitch = (pitch: number | undefined): string => `${signed(pitch ?? 0)}Hz`;
export const formatVolume = (volume: number | undefined): string => `${signed(volume ?? 0)}%`;
export const formatGap = (ms: number): string => `${(ms / 1000).toFixed(2)}s`;

/** "Synthesizing line k of total": the line under way, never past the last. */
export function progressLine(completed: number, total: number): string {
  return `Synthesizing line ${Math.min(completed + 1, total)} of ${total}`;
}

export function progressPercent(completed: number, total: number): number {
  return total > 0 ? Math.round((completed / total) * 100) : 0;
}

/** The heading of the finished step. */
export function readyHeading(podcastName: string): string {
  const name = podcastName.trim();
  return name === '' ? 'Your podcast is ready' : `${name} is ready`;
}
