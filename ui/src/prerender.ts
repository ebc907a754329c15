// Server-side entry, built by `npm run build` only to draw the first screen
// into index.html (scripts/prerender.mjs); the page itself never loads it.
import { render } from 'svelte/server';
import App from './App.svelte';

export function renderApp(): { head: string; body: string } {
  const { head, body } = render(App);
  return { head, body };
}
