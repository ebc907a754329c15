import { BUILTIN_VOICES } from './builtinVoices';
import { persisted } from './persist.svelte';
import type { VoiceEntry, VoicesState } from './types';

export const VOICES_KEY = 'narrafon-voices';

export function voicesDefaults(): VoicesState {
  return { voices: BUILTIN_VOICES.map((v) => ({ ...v })), fetchedAt: null };
}

const store = persisted(VOICES_KEY, voicesDefaults);

/** The voice catalogue as last fetched (or the built-in list). */
export const voiceStore: VoicesState = store.state;

export function setVoices(list: VoiceEntry[]): void {
  voiceStore.voices = list.map((v) => ({ ...v }));
  voiceStore.fetchedAt = Date.now();
  store.save();
}

/**
 * The list every page shows: the stored list when it has any entry, else
 * the built-in one. Reading it inside a component or $derived tracks changes.
 */
export function getVoices(): readonly VoiceEntry[] {
  const stored = voiceStore.voices;
  return Array.isArray(stored) && stored.length > 0 ? stored : BUILTIN_VOICES;
}
