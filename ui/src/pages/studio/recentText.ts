// How one entry of the recent list reads.

import { formatTime } from '../../lib/format';
import { displayName } from '../../voices';
import type { RecentEntry } from '../recent.svelte';

export function recentTitle(entry: Pick<RecentEntry, 'kind' | 'name'>): string {
  return entry.name?.trim() || (entry.kind === 'podcast' ? 'Podcast' : 'Voice-over');
}

/** "Aria, Guy · 1:05 · 16 Dec 2026, 14:03" */
export function recentMeta(entry: Pick<RecentEntry, 'voices' | 'durationMs' | 'createdAt'>, locale?: string): string {
  const voices = entry.voices.map(displayName).join(', ');
  const when = new Date(entry.createdAt).toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
  return [voices, formatTime(entry.durationMs / 1000), when].filter((p) => p !== '').join(' · ');
}

/** The file name a second save offers. */
export function recentFileName(entry: Pick<RecentEntry, 'kind' | 'name'>): string {
  const base = (entry.name ?? '').replace(/[^A-Za-z0-9]+/g, '_').replace(/^_+|_+$/g, '');
  return (base || entry.kind) + '.mp3';
}
