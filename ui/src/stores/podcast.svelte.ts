import { persisted } from './persist.svelte';
import type { PodcastCharacter, PodcastDialogue, PodcastState } from './types';

export const PODCAST_KEY = 'narrafon-podcast';

const CAST_NAMES = ['Alice', 'Bob', 'Carol', 'Dave', 'Eve', 'Frank'];

export function podcastDefaults(): PodcastState {
  return {
    podcastName: '',
    characters: [
      { name: 'Alice', voiceId: 'en-US-AriaNeural' },
      { name: 'Bob', voiceId: 'en-US-GuyNeural' },
    ],
    dialogues: [],
    gapMs: 300,
  };
}

const store = persisted(PODCAST_KEY, podcastDefaults);

/** The podcast draft. */
export const podcast: PodcastState = store.state;

/** Name given to a newly added character at this zero-based position. */
export function castName(position: number): string {
  return CAST_NAMES[position] ?? `Character ${position + 1}`;
}

export function setPodcastName(name: string): void {
  podcast.podcastName = name;
  store.save();
}

export function setGapMs(ms: number): void {
  podcast.gapMs = ms;
  store.save();
}

/** Resizes the cast; lines of a removed character move to the first one. */
export function setCharacterCount(count: number, voiceShortName: string): void {
  const characters = podcast.characters.slice(0, Math.max(0, count));
  while (characters.length < count) {
    characters.push({ name: castName(characters.length), voiceId: voiceShortName });
  }
  podcast.characters = characters;
  podcast.dialogues = podcast.dialogues.map((line) =>
    line.characterIndex >= count ? { ...line, characterIndex: 0 } : line,
  );
  store.save();
}

export function updateCharacter(position: number, partial: Partial<PodcastCharacter>): void {
  const current = podcast.characters[position];
  if (!current) return;
  podcast.characters[position] = { ...current, ...partial };
  store.save();
}

export function addDialogue(): void {
  podcast.dialogues.push({ characterIndex: 0, text: '', speed: 1, pitch: 0, volume: 0 });
  store.save();
}

export function removeDialogue(position: number): void {
  if (position < 0 || position >= podcast.dialogues.length) return;
  podcast.dialogues.splice(position, 1);
  store.save();
}

export function updateDialogue(position: number, partial: Partial<PodcastDialogue>): void {
  const current = podcast.dialogues[position];
  if (!current) return;
  podcast.dialogues[position] = { ...current, ...partial };
  store.save();
}

export function setDialogues(lines: PodcastDialogue[]): void {
  podcast.dialogues = lines.map((line) => ({ ...line }));
  store.save();
}

export function resetPodcast(): void {
  podcast.podcastName = '';
  podcast.dialogues = [];
  store.save();
}
