import { expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { setTheme } from '../stores';
import { followTheme } from './theme.svelte';

it('adds and removes the root class "light" as the setting changes', () => {
  const root = document.createElement('html');
  const stop = $effect.root(() => followTheme(root));
  flushSync();
  expect(root.classList.contains('light')).toBe(false);
  setTheme('light');
  flushSync();
  expect(root.classList.contains('light')).toBe(true);
  setTheme('dark');
  flushSync();
  expect(root.classList.contains('light')).toBe(false);
  stop();
});
