// "Refresh": the engine's current catalogue replaces the stored voice list.

import type { VoiceEntry } from '../../stores';

function isVoiceEntry(value: unknown): value is VoiceEntry {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.name === 'string' &&
    typeof v.shortName === 'string' &&
    typeof v.gender === 'string' &&
    typeof v.locale === 'string'
  );
}

/**
 * Reads the text list_voices answers. Anything but an array of voice
 * records is refused whole, so a bad answer never replaces a good list.
 */
export function parseVoiceList(text: unknown): VoiceEntry[] {
  const value: unknown = typeof text === 'string' ? JSON.parse(text) : text;
  if (!Array.isArray(value)) throw new Error('The voice list is not a JSON array.');
  if (!value.every(isVoiceEntry)) throw new Error('The voice list holds an entry that is not a voice.');
  return value;
}

export interface RefreshDeps {
  invoke<T>(cmd: string, args?: object): Promise<T>;
  setVoices(list: VoiceEntry[]): void;
}

export interface RefreshState {
  loading: boolean;
  error: string | null;
  /** What the last refresh came to, in a few words, or null before the first. */
  message?: string | null;
}

/**
 * Fetches and stores the list. An empty list changes nothing; a failure
 * keeps the list and is only recorded in `error`.
 */
export async function refreshVoices(deps: RefreshDeps, state: RefreshState): Promise<void> {
  state.loading = true;
  state.error = null;
  state.message = null;
  try {
    const list = parseVoiceList(await deps.invoke<unknown>('list_voices'));
    if (list.length > 0) {
      deps.setVoices(list);
      state.message = `${list.length} ${list.length === 1 ? 'voice' : 'voices'}, updated just now`;
    } else {
      state.message = 'No voices came back; the list is unchanged.';
    }
  } catch (e) {
    state.error = typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
    state.message = `Refresh failed: ${state.error}`;
  } finally {
    state.loading = false;
  }
}
