// The frame every page lives in: sidebar and routes, the unknown-route
// redirect, the theme, the offline banner, and the voice picker's speed
// with the whole built-in catalogue.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, whenMounted } from './harness.mjs';

const ROUTES = [
  { path: '/studio', label: 'Studio', description: 'Turn scripts into voice-overs', title: 'Voice Over Studio' },
  { path: '/podcast', label: 'Podcast', description: 'Multi-speaker conversations', title: 'Podcast Studio' },
  { path: '/library', label: 'Voice Library', description: 'Browse & preview voices', title: 'Voice Library' },
  { path: '/pronunciation', label: 'Pronunciation', description: 'How words are said', title: 'Pronunciation' },
  { path: '/settings', label: 'Settings', description: 'Preferences & defaults', title: 'Settings' },
];
// With the default voice source (Automatic) the offline voices stand in.
const SETTINGS = ROUTES.find((r) => r.path === '/settings');
const OFFLINE = "You're offline. Narrafon is using its built-in offline voices until the connection returns.";

let app;
before(async () => { app = await openApp(); });
after(async () => {
  assert.deepEqual(app?.problems ?? [], [], 'no console errors or policy violations');
  assert.equal(await app?.close(), 0);
});

const pathname = () => app.page.evaluate(() => location.pathname);
const isLight = () => app.page.evaluate(() => document.documentElement.classList.contains('light'));

async function go(route) {
  await app.page.click(`nav a[href="${route.path}"]`);
  await app.page.locator(`h1:has-text("${route.title}")`).waitFor();
}

test('the frame: product mark, the entries in order, footer', async () => {
  const { page } = app;
  await page.locator('h1:has-text("Voice Over Studio")').waitFor();
  assert.equal(await pathname(), '/studio', 'the empty route becomes the Studio');
  const sidebar = page.locator('aside');
  assert.match(await sidebar.innerText(), /Narrafon TTS\s+version 3\.0/);
  assert.match(await sidebar.innerText(), /Powered by BRIGHTLARK/);
  const entries = await page.locator('nav a').evaluateAll((links) =>
    links.map((a) => ({ path: a.getAttribute('href'), text: a.innerText.replace(/\s+/g, ' ').trim() })));
  assert.deepEqual(entries, ROUTES.map((r) => ({ path: r.path, text: `${r.label} ${r.description}` })));
});

test('the offline banner appears after the first check fails to reach the service', async () => {
  // The harness points the speech endpoint, and with it the core's probe,
  // at a port of this machine where nothing listens.
  const reachable = await app.page.evaluate(async () => {
    const res = await fetch('/api/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd: 'check_connectivity', args: {} }),
    });
    return (await res.json()).value === true;
  });
  assert.equal(reachable, false, 'nothing answers at the test endpoint');
  const banner = app.page.locator(`text=${OFFLINE}`);
  await banner.waitFor({ timeout: 20000 });
  assert.equal(await banner.count(), 1);
  await app.screenshot('frame-offline-banner');
});

test('the sidebar opens each route and marks it current', async () => {
  for (const route of ROUTES) {
    await go(route);
    assert.equal(await pathname(), route.path);
    const current = await app.page.locator('nav a[aria-current="page"]').evaluateAll((a) => a.map((x) => x.getAttribute('href')));
    assert.deepEqual(current, [route.path]);
    await app.page.waitForTimeout(300); // transitions settle before the picture
    await app.screenshot(`frame-route-${route.path.slice(1)}`);
  }
});

test('an unknown route shows the Studio and leaves no history entry', async () => {
  const { page } = app;
  await go(SETTINGS);
  await page.goto(new URL('/no/such/page', app.server.origin).href);
  // The prerendered Studio is there before the script has read the address.
  await whenMounted(page);
  await page.locator('h1:has-text("Voice Over Studio")').waitFor();
  assert.equal(await pathname(), '/studio');
  await page.goBack();
  await page.locator('h1:has-text("Settings")').waitFor();
  assert.equal(await pathname(), '/settings', 'back skips the unknown route');
});

test('each page opens from its own address in a fresh tab, its file fetched only then', async () => {
  const page = await app.context.newPage();
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(msg.text());
  });
  page.on('pageerror', (err) => problems.push(String(err)));
  const pageFiles = () =>
    page.evaluate(() => performance.getEntriesByType('resource')
      .map((r) => new URL(r.name).pathname)
      .filter((p) => /^\/assets\/\w+Page-[\w-]+\.js$/.test(p))
      .map((p) => p.replace(/^\/assets\/(\w+Page)-.*$/, '$1')));
  try {
    // The Studio fetches no other page's file.
    await page.goto(app.server.address);
    await page.locator('h1:has-text("Voice Over Studio")').waitFor();
    await page.waitForFunction(() => performance.getEntriesByName('narrafon-mounted').length > 0);
    assert.deepEqual(await pageFiles(), []);
    // Each other page, loaded by its address, draws itself (not the
    // prerendered Studio) and stays at its address; its own controls work.
    for (const route of ROUTES.slice(1)) {
      await page.goto(new URL(route.path, app.server.origin).href);
      await page.locator(`h1:has-text("${route.title}")`).waitFor();
      assert.equal(await page.evaluate(() => location.pathname), route.path);
      assert.equal(await page.locator('h1:has-text("Voice Over Studio")').count(), 0);
      assert.equal((await pageFiles()).length, 1, `${route.path} fetches its own file`);
      const current = await page.locator('nav a[aria-current="page"]').getAttribute('href');
      assert.equal(current, route.path);
    }
    // From a later page back to the Studio and on to another page by the sidebar.
    await page.click('nav a[href="/studio"]');
    await page.locator('h1:has-text("Voice Over Studio")').waitFor();
    await page.click('nav a[href="/library"]');
    await page.locator('h1:has-text("Voice Library")').waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
  }
});

test('the theme switches to light and back without a reload', async () => {
  const { page } = app;
  await go(SETTINGS);
  assert.equal(await isLight(), false, 'dark by default');
  const marker = await page.evaluate(() => (window.__frameMarker = Math.random()));
  await page.click('[aria-label="Theme"] button:has-text("Light")');
  assert.equal(await isLight(), true);
  await page.waitForTimeout(400);
  await app.screenshot('frame-settings-light');
  await go(ROUTES[0]);
  await page.waitForTimeout(300);
  await app.screenshot('frame-studio-light');
  await go(SETTINGS);
  await page.click('[aria-label="Theme"] button:has-text("Dark")');
  assert.equal(await isLight(), false);
  assert.equal(await page.evaluate(() => window.__frameMarker), marker, 'no reload happened');
});

test('the voice picker searches the 322 built-in voices', async () => {
  const { page } = app;
  await go(SETTINGS);
  await page.click('button[aria-label^="Default voice:"]');
  const search = page.locator('input[aria-label="Search voices"]');
  await search.waitFor();
  assert.equal((await page.locator('.more').innerText()).trim(), 'Showing first 200 of 322. Refine your search.');
  await search.fill('aria');
  // The name or the language shows why a voice matched ("Bulgarian" holds "aria" too).
  const rows = await page.locator('[role="listbox"] [role="option"]').allInnerTexts();
  assert.ok(rows.length >= 1, 'something matches');
  assert.ok(rows.filter((n) => !/^\W*None$/u.test(n.trim())).every((n) => /aria/i.test(n)), rows.join(', '));
  await app.screenshot('frame-voice-picker-search');
  await search.fill('zzzz-no-voice');
  await page.locator('text=No voices match.').waitFor();
  await page.keyboard.press('Escape');
});

// Figures, not assertions: how long the picker takes to open over the whole
// catalogue and to filter on one keystroke, measured inside the page from the
// event to the finished layout.
test('voice picker timings (printed)', async () => {
  const { page } = app;
  await go(SETTINGS);
  const figures = await page.evaluate(async () => {
    const settle = () => new Promise((r) => setTimeout(r, 0));
    const button = document.querySelector('button[aria-label^="Default voice:"]');
    const open = [];
    const key = [];
    let rows = 0;
    let more = '';
    for (let i = 0; i < 7; i++) {
      const t0 = performance.now();
      button.click();
      await settle();
      const list = document.querySelector('[role="listbox"]');
      list.getBoundingClientRect(); // include style and layout
      open.push(performance.now() - t0);
      rows = list.querySelectorAll('[role="option"]').length;
      more = document.querySelector('.more')?.textContent ?? '';

      const input = document.querySelector('input[aria-label="Search voices"]');
      const t1 = performance.now();
      input.value = 'e';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await settle();
      document.querySelector('[role="listbox"]').getBoundingClientRect();
      key.push(performance.now() - t1);
      input.value = '';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await settle();
      button.click(); // close
      await settle();
    }
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    return {
      rows,
      openMedianMs: median(open), openMaxMs: Math.max(...open),
      keyMedianMs: median(key), keyMaxMs: Math.max(...key),
      more,
    };
  });
  const f = (x) => x.toFixed(1);
  console.log(
    `voice picker over the built-in catalogue: ${figures.rows} rows drawn (${figures.more.trim()}); ` +
    `open median ${f(figures.openMedianMs)} ms (max ${f(figures.openMaxMs)}), ` +
    `one keystroke median ${f(figures.keyMedianMs)} ms (max ${f(figures.keyMaxMs)}); one frame is 16.7 ms`);
  assert.ok(figures.rows > 0);
});

test('the first screen is set in Inter from the page itself; the Latin Extended faces load when a text needs them', async () => {
  const page = await app.context.newPage();
  try {
    const fonts = [];
    page.on('request', (r) => { if (/\.woff2$/.test(new URL(r.url()).pathname)) fonts.push(new URL(r.url()).pathname); });
    // Read when the parser is done, before the page's own script is even asked for.
    await page.addInitScript(() => document.addEventListener('DOMContentLoaded', () => {
      window.facesAtParse = [...document.fonts].map((f) => `${f.family} ${f.weight} ${f.status}`);
    }));
    await page.goto(app.server.address);
    await whenMounted(page);
    const atParse = await page.evaluate(() => window.facesAtParse);
    for (const weight of ['400', '500', '600', '700'])
      assert.ok(atParse.includes(`Inter ${weight} loaded`), `Inter ${weight} ready at parse: ${atParse.join(', ')}`);
    assert.ok(atParse.every((f) => !/^Inter \d/.test(f) || f.endsWith(' loaded')), atParse.join(', '));
    assert.deepEqual(fonts, [], 'the first screen fetches no font file');
    assert.match(await page.evaluate(() => getComputedStyle(document.body).fontFamily), /^Inter, "Inter Ext", sans-serif$/);

    // A Polish script needs the Latin Extended half: it is fetched then, and used.
    const fetched = page.waitForResponse((r) => /\/assets\/inter-latin-ext-400-normal-[\w-]+\.woff2$/.test(new URL(r.url()).pathname));
    await page.fill('textarea.script', 'Zażółć gęślą jaźń.');
    assert.equal((await fetched).status(), 200);
    await page.waitForFunction(() => document.fonts.check('15px "Inter Ext"', 'żółć'));
  } finally {
    await page.close();
  }
});

test('the first screen draws no long lists; the page start figures (printed)', async () => {
  // A fresh load in its own tab, so the paint timings are this load's.
  const page = await app.context.newPage();
  try {
    await page.goto(app.server.address);
    await page.locator('h1:has-text("Voice Over Studio")').waitFor();
    await page.waitForFunction(() => performance.getEntriesByName('narrafon-mounted').length > 0 &&
      performance.getEntriesByName('first-contentful-paint').length > 0);
    const figures = await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const script = performance.getEntriesByType('resource')
        .find((r) => /\/assets\/[^/]+\.js$/.test(new URL(r.name).pathname));
      const mounted = performance.getEntriesByName('narrafon-mounted')[0].startTime;
      const fcp = performance.getEntriesByName('first-contentful-paint')[0].startTime;
      let widest = 0;
      for (const el of document.querySelectorAll('*')) widest = Math.max(widest, el.childElementCount);
      return {
        options: document.querySelectorAll('option').length,
        elements: document.querySelectorAll('*').length,
        widest,
        responseEndMs: nav.responseEnd,
        scriptFetchedMs: script ? script.responseEnd : null,
        mountedMs: mounted,
        firstContentfulPaintMs: fcp,
      };
    });
    // 322 voices, a hundred-odd languages: none of it is drawn before the
    // user reaches for a list.
    assert.ok(figures.options < 20, `options on the first screen: ${figures.options}`);
    assert.ok(figures.widest < 50, `most children of one element: ${figures.widest}`);
    const own = figures.mountedMs - (figures.scriptFetchedMs ?? figures.responseEndMs);
    console.log(`page start: document fetched ${figures.responseEndMs.toFixed(0)} ms, script fetched ` +
      `${figures.scriptFetchedMs?.toFixed(0)} ms, mounted ${figures.mountedMs.toFixed(0)} ms, first contentful ` +
      `paint ${figures.firstContentfulPaintMs.toFixed(0)} ms; the page's own script (fetched to mounted) ` +
      `${own.toFixed(0)} ms = ${((own / figures.firstContentfulPaintMs) * 100).toFixed(0)} % of the time to ` +
      `first paint; ${figures.elements} elements, ${figures.options} options`);
  } finally {
    await page.close();
  }
});
