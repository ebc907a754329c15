import './fonts.css';
import './app.css';
import { hydrate, mount } from 'svelte';
import App from './App.svelte';
import { applyTheme } from './shell/theme.svelte';

// The stores are read when their modules load, before the first drawing;
// applying the theme here too spares a light-theme user a dark flash.
applyTheme();
const target = document.getElementById('app');
if (!target) throw new Error('The page has no #app element.');
// The build draws the first screen into index.html (scripts/prerender.mjs):
// take it over where it is there; the dev server's page is empty.
const app = target.firstChild ? hydrate(App, { target }) : mount(App, { target });
// Hydration has set the prerendered inline styles through the style object;
// the rules that stood in for them until now go.
document.getElementById('prerender-attrs')?.remove();
// The page's own start ends here; the browser tests read this mark beside
// the paint timings to tell the page's share of the start from the rest.
performance.mark('narrafon-mounted');
export default app;
