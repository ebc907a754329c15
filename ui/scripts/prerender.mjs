// Draws the first screen into dist/index.html at build time, so the window
// paints it before the page's script has run; main.ts then hydrates it.
//
//   node scripts/prerender.mjs   (after `vite build` and the server build of
//                                  src/prerender.ts into node_modules/.prerender/)
//
// What it changes in dist/index.html:
// - the style sheet is inlined as one <style> element (nothing to fetch
//   before the first paint) and its file is removed;
// - the faces of the font family the page is set in (Inter's Latin half)
//   leave the style sheet: a small inline script builds them from their
//   bytes, carried in the page, before the body is parsed, and their files
//   are removed. A face built from bytes is ready at once, so the first
//   layout uses it; a face still loading makes the web view look up its
//   last-resort and fallback system fonts for every size and weight on the
//   screen (each look-up walks fontconfig's whole alias list), which cost
//   more than the first screen's own style and layout;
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

// The family whose faces are carried in the page (src/fonts.css).
const PAGE_FAMILY = 'Inter';

// Builds each face from its bytes and adds it to the document's fonts. A
// face that cannot be built is left out: the text then falls back along the
// font stack instead of the page stopping here. The web view's own base64
// decoder takes about half the time of the byte loop, which stays for web
// views without it.
function fontScript(faces) {
  return (
    `(function(){var f=${JSON.stringify(faces)};` +
    'for(var i=0;i<f.length;i++){try{var b;' +
    'if(Uint8Array.fromBase64)b=Uint8Array.fromBase64(f[i].data);' +
    'else{var s=atob(f[i].data);b=new Uint8Array(s.length);for(var j=0;j<s.length;j++)b[j]=s.charCodeAt(j)}' +
    'document.fonts.add(new FontFace(f[i].family,b,f[i].descriptors))}catch(e){}}})()'
  );
}

const FACE_DESCRIPTORS = {
  'font-style': 'style',
  'font-weight': 'weight',
  'font-display': 'display',
  'unicode-range': 'unicodeRange',
};

// Takes the page family's @font-face rules out of the (minified) style
// sheet and returns them as faces for fontScript, each with the asset
// file its bytes came from.
function takePageFaces(sheet) {
  const faces = [];
  const rest = sheet.replace(/@font-face\s*\{([^}]*)\}/g, (rule, body) => {
    const declarations = new Map();
    for (const part of body.split(';')) {
      const colon = part.indexOf(':');
      if (colon > 0) declarations.set(part.slice(0, colon).trim(), part.slice(colon + 1).trim());
    }
    const family = (declarations.get('font-family') ?? '').replace(/^["']|["']$/g, '');
    if (family !== PAGE_FAMILY) return rule;
    const url = (declarations.get('src') ?? '').match(/^url\(["']?\/(assets\/[^"')]+\.woff2)["']?\)/);
    if (!url) fail(`a face of ${PAGE_FAMILY} has no woff2 file of the page: ${rule.slice(0, 120)}`);
    const descriptors = {};
    for (const [name, key] of Object.entries(FACE_DESCRIPTORS)) {
      if (declarations.has(name)) descriptors[key] = declarations.get(name);
    }
    for (const name of declarations.keys()) {
      if (name !== 'font-family' && name !== 'src' && !(name in FACE_DESCRIPTORS))
        fail(`a face of ${PAGE_FAMILY} has a descriptor the script does not carry: ${name}`);
    }
    faces.push({ family, descriptors, file: url[1] });
    return '';
  });
  if (faces.length === 0) fail(`the style sheet has no face of ${PAGE_FAMILY}`);
  return { sheet: rest, faces };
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
  const taken = takePageFaces(readFileSync(`${dist}/${link[1]}`, 'utf8'));
  const sheet = inlineText(taken.sheet, 'style');
  const fonts = inlineText(
    fontScript(taken.faces.map(({ family, descriptors, file }) => ({
      family,
      descriptors,
      data: readFileSync(`${dist}/${file}`).toString('base64'),
    }))),
    'script',
  );

  const moved = moveStyleAttributes(body);
  const attrCss = inlineText(moved.css, 'style');
  const theme = inlineText(themeScript, 'script');
  const module = page.match(/<script type="module" crossorigin src="(\/assets\/[^"]+\.js)"><\/script>/);
  if (!module) fail('dist/index.html loads no module script');
  const loader = inlineText(deferredScript(module[1]), 'script');
  page = page.replace(module[0], '');

  const headParts = [`<script>${theme}</script>`, `<script>${fonts}</script>`, `<style>${sheet}</style>`];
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
  for (const { file } of taken.faces) rmSync(`${dist}/${file}`);

  const scripts = [sha256(theme), sha256(fonts), sha256(loader)];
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
      `${taken.faces.length} faces ${fonts.length} bytes inline, ` +
      `${styles.length + scripts.length} hashes`,
  );
}

await main();
