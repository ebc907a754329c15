// "Refresh": the engine's current catalogue replaces the stored voice list.

import type { VoiceEntry } from '../../stores';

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
    // The core checks the list and refuses it whole when one entry is bad.
    const list = await deps.invoke<VoiceEntry[]>('refresh_voices');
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
