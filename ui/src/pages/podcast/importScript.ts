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
}

export interface ParsedScript {
  lines: ParsedLine[];
  /** Distinct speakers in order of first appearance, with their line counts. */
  speakers: SpeakerCount[];
}

/**
 * Splits at line feeds (with or without a carriage return before them) and
 * keeps each line that has a speaker before its first colon and some text
 * after it. Anything else is skipped silently.
 */
export function parseScript(text: string): ParsedScript {
  const lines: ParsedLine[] = [];
  const counts = new Map<string, number>();
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '') continue;
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    const speaker = line.slice(0, colon).trim();
    const spoken = line.slice(colon + 1).trim();
    if (speaker === '' || spoken === '') continue;
    lines.push({ speaker, text: spoken });
    counts.set(speaker, (counts.get(speaker) ?? 0) + 1);
  }
  return { lines, speakers: [...counts].map(([name, n]) => ({ name, lines: n })) };
}

/** The k-th speaker goes to character k, wrapping round the cast. */
export function initialMapping(speakers: readonly SpeakerCount[], characterCount: number): number[] {
  if (characterCount <= 0) return speakers.map(() => 0);
  return speakers.map((_, k) => k % characterCount);
}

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

/** The "Continue" check: a message to show, or the parse to map. */
export function readPastedScript(text: string): { error: string } | { parsed: ParsedScript } {
  if (text.trim() === '') return { error: EMPTY_SCRIPT_MESSAGE };
  const parsed = parseScript(text);
  if (parsed.lines.length === 0) return { error: NO_SPEAKERS_MESSAGE };
  return { parsed };
}
