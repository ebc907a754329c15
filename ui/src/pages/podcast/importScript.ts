// Reading a pasted conversation ("Name: text", one line each) and turning
// it into draft lines for the cast the user has.

import type { PodcastDialogue } from '../../stores';

export interface ParsedLine {
  speaker: string;
  text: string;
}

export interface SpeakerCount {
  name: string;
  lines: number;
  /** The character who speaks these lines: the one of the same name, else a guess. */
  character?: number;
  /** False when no character has the speaker's name, so the user should check the guess. */
  byName?: boolean;
}

/** The core's reading of a pasted conversation. */
export interface ParsedScript {
  lines: ParsedLine[];
  /** Distinct speakers in order of first appearance, with their line counts. */
  speakers: SpeakerCount[];
  /** Lines with text that name no speaker: shown, not dropped. */
  unattributed?: { lineNumber: number; text: string }[];
}

type Invoke = <T>(cmd: string, args?: object) => Promise<T>;

/** Draft lines for the parsed script; imported lines carry no pitch or volume. */
export function importedDialogues(
  parsed: ParsedScript,
  mapping: readonly number[],
): PodcastDialogue[] {
  const position = new Map(parsed.speakers.map((s, k) => [s.name, k]));
  return parsed.lines.map((line) => ({
    characterIndex: mapping[position.get(line.speaker) ?? -1] ?? 0,
    text: line.text,
    speed: 1,
  }));
}

export const EMPTY_SCRIPT_MESSAGE = 'Please paste your script first.';
export const NO_SPEAKERS_MESSAGE = 'No speakers found. Use the format: Name: dialogue text';

/** The speaker-to-character choice the core made, one entry per speaker. */
export function initialMapping(speakers: readonly SpeakerCount[]): number[] {
  return speakers.map((s) => s.character ?? 0);
}

/** The "Continue" check: a message to show, or the parse to map onto the cast. */
export async function readPastedScript(
  invoke: Invoke,
  text: string,
  characters: readonly string[] = [],
): Promise<{ error: string } | { parsed: ParsedScript }> {
  if (text.trim() === '') return { error: EMPTY_SCRIPT_MESSAGE };
  const parsed = await invoke<ParsedScript>('parse_podcast_script', { text, characters });
  if (parsed.lines.length === 0) return { error: NO_SPEAKERS_MESSAGE };
  return { parsed };
}
