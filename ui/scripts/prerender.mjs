// Draws the first screen into dist/index.html at build time, so the window
// paints it before the page's script has run; main.ts then hydrates it.
//
//   node scripts/prerender.mjs   (after `vite build` and the server build of
//                                  src/prerender.ts into node_modules/.prerender/)
//
// What it changes in dist/index.html:
// - the style sheet is inlined as one <style> element (nothing to fetch
//   before the first paint) and its file is removed;
// - a small inline script puts the light theme on the root element before
//   the body is drawn, as main.ts would, so a light-theme user sees no dark
//   frame;
// - the page's script is asked for only once the first screen is on the
//   screen: a small inline script adds it after the first frame has been
//   presented (at once in a hidden page, which draws no frames), so neither
//   its parsing nor the hydration stands between the window and its first
//   paint;
// - the Studio, as src/App.svelte draws it from the stores' defaults, fills
//   #app. Inline style attributes would be refused by the page's policy, so
//   they become rules of a second <style> element keyed by an attribute;
//   main.ts removes that element once hydration has set the same values.
// The SHA-256 of every inline element goes to dist/csp-hashes.txt, which the
// programs embed with the page and put into its Content-Security-Policy (no
// 'unsafe-inline').
import { createHash } from 'node:crypto';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';

const uiDir = fileURLToPath(new URL('..', import.meta.url));
const dist = `${uiDir}dist`;
const serverEntry = `${uiDir}node_modules/.prerender/prerender.js`;

// Must match src/stores/settings.svelte.ts (key, field) and
// src/stores/persist.svelte.ts (the {"state", "version": 0} envelope).
const themeScript =
  "try{var s=JSON.parse(localStorage.getItem('narrafon-settings'));" +
  "if(s&&s.state&&s.state.theme==='light'&&(typeof s.version!=='number'||s.version===0))" +
  "document.documentElement.classList.add('light')}catch(e){}";

// Adds the module script the build put into the head once the prerendered
// screen has been handed to the window: the second animation frame comes
// only after the first one was presented, and a task queued from it runs
// after that frame's own work.
function deferredScript(src) {
  return (
    "(function(){var started=false;function start(){if(started)return;started=true;" +
    "var s=document.createElement('script');s.type='module';s.crossOrigin='';" +
    `s.src=${JSON.stringify(src)};document.head.appendChild(s)}` +
    "if(document.visibilityState==='hidden'){start();return}" +
    "requestAnimationFrame(function(){requestAnimationFrame(function(){setTimeout(start,0)})});" +
    "document.addEventListener('visibilitychange',function(){if(document.visibilityState==='hidden')start()})})()"
  );
}

// main.ts removes the element by this id after hydration.
const PRERENDER_STYLE_ID = 'prerender-attrs';
const ATTR = 'data-pr-style';

function fail(message) {
  console.error(`prerender: ${message}`);
  process.exit(1);
}

function sha256(text) {
  return `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
}

function unescapeAttribute(value) {
  return value
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&');
}

// The script and style contents are hashed as the parser will see them: the
// parser turns CR LF into LF, so none may be left.
function inlineText(text, tag) {
  const clean = text.replace(/\r\n?/g, '\n');
  if (clean.toLowerCase().includes(`</${tag}`)) fail(`an inline <${tag}> would end early`);
  return clean;
}

// Svelte's server output quotes every attribute value with double quotes;
// only start tags are looked at, so text that reads like an attribute stays.
const START_TAG = /<[a-zA-Z][\w:-]*(?:\s+[^\s"'>\/=]+(?:="[^"]*")?)*\s*\/?>/g;

function moveStyleAttributes(body) {
  const rules = [];
  const html = body.replace(START_TAG, (tag) =>
    tag.replace(/(\s)style="([^"]*)"/, (_, space, value) => {
      const css = unescapeAttribute(value);
      if (/[{}<]/.test(css)) fail(`an inline style cannot become a rule: ${css}`);
      rules.push(`[${ATTR}="${rules.length}"]{${css}}`);
      return `${space}${ATTR}="${rules.length - 1}"`;
    }),
  );
  return { html, css: rules.join('') };
}

async function main() {
  // The few globals the frame reads while it is set up; the stores find no
  // local storage and start from their defaults.
  globalThis.window = {
    location: { pathname: '/studio' },
    history: { replaceState() {}, pushState() {} },
    addEventListener() {},
    removeEventListener() {},
  };
  const { renderApp } = await import(pathToFileURL(serverEntry).href);
  const { head, body } = renderApp();
  delete globalThis.window;

  let page = readFileSync(`${dist}/index.html`, 'utf8');
  const link = page.match(/<link rel="stylesheet"[^>]*href="\/(assets\/[^"]+\.css)"[^>]*>/);
  if (!link) fail('dist/index.html links no style sheet');
  const sheet = inlineText(readFileSync(`${dist}/${link[1]}`, 'utf8'), 'style');

  const moved = moveStyleAttributes(body);
  const attrCss = inlineText(moved.css, 'style');
  const theme = inlineText(themeScript, 'script');
  const module = page.match(/<script type="module" crossorigin src="(\/assets\/[^"]+\.js)"><\/script>/);
  if (!module) fail('dist/index.html loads no module script');
  const loader = inlineText(deferredScript(module[1]), 'script');
  page = page.replace(module[0], '');

  const headParts = [`<script>${theme}</script>`, `<style>${sheet}</style>`];
  if (attrCss) headParts.push(`<style id="${PRERENDER_STYLE_ID}">${attrCss}</style>`);
  if (head) headParts.push(head);

  page = page.replace(link[0], () => headParts.join('\n    '));
  if (!page.includes('<div id="app"></div>')) fail('dist/index.html has no empty #app');
  page = page.replace(
    '<div id="app"></div>',
    () => `<div id="app">${moved.html}</div>\n    <script>${loader}</script>`,
  );
  writeFileSync(`${dist}/index.html`, page);
  rmSync(`${dist}/${link[1]}`);

  const scripts = [sha256(theme), sha256(loader)];
  const styles = [sha256(sheet)];
  if (attrCss) styles.push(sha256(attrCss));
  // Whatever else put an inline element into the page (Svelte's head, a
  // later edit of index.html) would be refused by the policy: say so here.
  for (const [, tag, text] of page.matchAll(/<(script|style)(?![^>]*\ssrc=)[^>]*>([\s\S]*?)<\/\1>/g)) {
    if (!(tag === 'script' ? scripts : styles).includes(sha256(text)))
      fail(`an inline <${tag}> has no hash in the policy: ${text.slice(0, 60)}`);
  }
  // One line per directive the hashes belong to, read by src/assets/page_assets.cpp.
  writeFileSync(`${dist}/csp-hashes.txt`, `script ${scripts.join(' ')}\nstyle ${styles.join(' ')}\n`);
  console.log(
    `prerender: first screen ${moved.html.length} bytes, style sheet ${sheet.length} bytes inline, ` +
      `${styles.length + scripts.length} hashes`,
  );
}

await main();
