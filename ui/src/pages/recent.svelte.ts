// The recent voice-overs and podcasts, from the core's small index in the
// data root. Runs add themselves when they finish, wherever the user is by
// then; the Studio lists them.

import { invoke } from '../bridge';

export interface RecentEntry {
  id: string;
  kind: 'voiceover' | 'podcast';
  name: string | null;
  voices: string[];
  outputPath: string;
  savedPath: string | null;
  durationMs: number;
  createdAt: number;
  /** Whether the audio is still in the cache (clearing it removes the files). */
  available: boolean;
}

export interface NewRecent {
  kind: 'voiceover' | 'podcast';
  name: string | null;
  voices: string[];
  outputPath: string;
  savedPath: string | null;
}

export const recent = $state({ entries: [] as RecentEntry[], error: null as string | null });

function errorText(e: unknown): string {
  return typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
}

export async function loadRecent(): Promise<void> {
  try {
    recent.entries = await invoke<RecentEntry[]>('list_recent');
    recent.error = null;
  } catch (e) {
    recent.error = errorText(e);
  }
}

/** Lists a finished run; a failure only costs the list its entry. */
export async function recordRecent(entry: NewRecent): Promise<void> {
  try {
    await invoke('add_recent', { ...entry });
  } catch (e) {
    console.error('[recent] could not record', e);
  }
  await loadRecent();
}

export async function removeRecent(id: string): Promise<void> {
  try {
    await invoke('remove_recent', { id });
  } catch (e) {
    recent.error = errorText(e);
  }
  await loadRecent();
}

/** Remembers where a listed run was last saved; a failure only leaves the old path shown. */
export async function recordSaved(outputPath: string, savedPath: string): Promise<void> {
  try {
    await invoke('set_recent_saved_path', { outputPath, savedPath });
  } catch (e) {
    console.error('[recent] could not record the saved path', e);
  }
  await loadRecent();
}
