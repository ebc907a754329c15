import type { Component } from 'svelte';
import type { RoutePath } from './routes';

export type PageModule = { default: Component };

// The Studio is the first screen and comes with the page's script. Every
// other page is a file of its own, parsed the first time it is opened: a
// start pays only for what it shows.
const laterPages: Partial<Record<RoutePath, () => Promise<PageModule>>> = {
  '/podcast': () => import('../pages/podcast/PodcastPage.svelte'),
  '/library': () => import('../pages/library/LibraryPage.svelte'),
  '/pronunciation': () => import('../pages/lexicon/LexiconPage.svelte'),
  '/settings': () => import('../pages/settings/SettingsPage.svelte'),
};

/** The page's module for a route that is not the Studio, or null for the Studio. */
export function loadLaterPage(path: RoutePath): Promise<PageModule> | null {
  const load = laterPages[path];
  return load ? load() : null;
}
