import type { Component } from 'svelte';
import AudioLines from '@lucide/svelte/icons/audio-lines';
import Mic from '@lucide/svelte/icons/mic';
import LibraryBig from '@lucide/svelte/icons/library-big';
import BookA from '@lucide/svelte/icons/book-a';
import SettingsIcon from '@lucide/svelte/icons/settings';

export type RoutePath = '/studio' | '/podcast' | '/library' | '/pronunciation' | '/settings';

export interface NavEntry {
  path: RoutePath;
  label: string;
  description: string;
  icon: Component<{ size?: number | string; class?: string }>;
}

/** The sidebar's entries, in display order. */
export const NAV_ENTRIES: readonly NavEntry[] = [
  { path: '/studio', label: 'Studio', description: 'Turn scripts into voice-overs', icon: AudioLines },
  { path: '/podcast', label: 'Podcast', description: 'Multi-speaker conversations', icon: Mic },
  { path: '/library', label: 'Voice Library', description: 'Browse & preview voices', icon: LibraryBig },
  { path: '/pronunciation', label: 'Pronunciation', description: 'How words are said', icon: BookA },
  { path: '/settings', label: 'Settings', description: 'Preferences & defaults', icon: SettingsIcon },
];

export const DEFAULT_ROUTE: RoutePath = '/studio';

export function isRoute(path: string): path is RoutePath {
  return NAV_ENTRIES.some((e) => e.path === path);
}
