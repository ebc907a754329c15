import { settings } from '../stores';

/** Puts "light" on the root element while the theme setting says so. */
export function applyTheme(root: HTMLElement = document.documentElement): void {
  root.classList.toggle('light', settings.theme === 'light');
}

/** Re-applies the theme whenever the setting changes; call during component set-up. */
export function followTheme(root?: HTMLElement): void {
  $effect(() => applyTheme(root));
}
