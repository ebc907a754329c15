// The Voice Library against the real core and offline engine: filters,
// previews, choosing the Studio's voice, refresh, and the cost of a
// filter keystroke with every built-in card on the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.mjs';

let app;
before(async () => {
  app = await openApp();
});
after(async () => {
  assert.equal(await app?.close(), 0);
});

const countLine = () => app.page.innerText('[data-testid="library-count"]');
const card = (shortName) => app.page.locator(`article[data-short-name="${shortName}"]`);
// Only the rows near the viewport are drawn.
const drawnCards = () => app.page.locator('article.voice-card').count();

function shoot(name) {
  return app.screenshotBothThemes(name);
}

test('filters narrow the cards, previews play one at a time, and the chosen voice reaches the Studio', async () => {
  const { page } = app;
  await app.gotoRoute('/library');
  assert.equal(await countLine(), 'Showing 322 of 322 voices');
  const drawn = await drawnCards();
  assert.ok(drawn >= 4 && drawn < 60, `cards drawn: ${drawn}`);
  assert.equal(await page.locator('button:has-text("Reset")').count(), 0);
  await shoot('library');

  // Language first: the country list follows it, and Reset appears.
  await page.selectOption('select[aria-label="Language"]', 'English');
  const english = await page.evaluate(() => JSON.parse(localStorage.getItem('narrafon-voices') ?? 'null'));
  assert.equal(english, null, 'nothing stored: no refresh happened on opening');
  const n = Number((await countLine()).match(/^Showing (\d+) of 322 voices$/)[1]);
  assert.ok(n > 40 && n < 322, `English voices: ${n}`);
  const countries = await page.locator('select[aria-label="Country"] option').allInnerTexts();
  assert.ok(countries.includes('United Kingdom') && countries.includes('United States'));
  assert.ok(!countries.includes('Germany'));
  await page.selectOption('select[aria-label="Country"]', 'United States');
  await page.selectOption('select[aria-label="Gender"]', 'Female');
  assert.equal(await card('en-US-AriaNeural').isVisible(), true);
  assert.equal(await card('en-US-GuyNeural').isVisible(), false);
  await page.click('button:has-text("Reset")');
  assert.equal(await countLine(), 'Showing 322 of 322 voices');
  assert.equal(await page.locator('button:has-text("Reset")').count(), 0);

  await page.fill('input[aria-label="Search by name"]', 'zzz');
  await page.locator('text=No voices match your filters.').waitFor();
  assert.equal(await countLine(), 'Showing 0 of 322 voices');

  // Preview one voice, then another: the first stops, the second plays.
  await page.fill('input[aria-label="Search by name"]', 'en-US-');
  const aria = card('en-US-AriaNeural');
  const guy = card('en-US-GuyNeural');
  await aria.locator('button:has-text("Preview")').click();
  await aria.locator('button:has-text("Stop")').waitFor({ timeout: 30_000 });
  await guy.locator('button:has-text("Preview")').click();
  await guy.locator('button:has-text("Stop")').waitFor({ timeout: 30_000 });
  assert.equal(await aria.locator('button:has-text("Preview")').count(), 1);
  await guy.locator('button:has-text("Stop")').click();
  await guy.locator('button:has-text("Preview")').waitFor();

  // A voice the offline engine lacks: the failure box.
  await page.fill('input[aria-label="Search by name"]', 'fil-PH-Angelo');
  await card('fil-PH-AngeloNeural').locator('button:has-text("Preview")').click();
  const failure = page.locator('text=/^Preview failed: /');
  await failure.waitFor({ timeout: 30_000 });
  assert.equal(await failure.innerText(),
    "Preview failed: Angelo (Filipino) speaks only online: there is no offline voice for Filipino, and you're " +
    'offline. Choose another voice, or connect to the internet and try again.');

  // "Use this voice": the card turns "In use" with the badge; the Studio shows it.
  await page.fill('input[aria-label="Search by name"]', 'sonia');
  assert.equal(await countLine(), 'Showing 1 of 322 voices');
  const sonia = card('en-GB-SoniaNeural');
  await sonia.locator('button:has-text("Use this voice")').click();
  await sonia.locator('button:has-text("In use")').waitFor();
  assert.equal(await sonia.locator('text=Selected').count(), 1);
  await page.fill('input[aria-label="Search by name"]', 'en-GB-');
  await shoot('library-selected');
  await card('en-GB-RyanNeural').locator('button:has-text("Use this voice")').click();
  assert.equal(await sonia.locator('button:has-text("Use this voice")').count(), 1);
  assert.equal(await sonia.locator('text=Selected').count(), 0);
  assert.equal(await card('en-GB-RyanNeural').locator('text=Selected').count(), 1);
  assert.equal(page.url().endsWith('/library'), true, 'the page stays');

  await app.gotoRoute('/studio');
  assert.equal(await page.inputValue('#studio-voice'), 'en-GB-RyanNeural');
  await app.gotoRoute('/library');
  assert.equal(await countLine(), 'Showing 322 of 322 voices', 'filters start afresh');
  await page.fill('input[aria-label="Search by name"]', 'ryan');
  assert.equal(await card('en-GB-RyanNeural').locator('button:has-text("In use")').count(), 1);

  // Scrolling far down draws the cards there.
  await page.fill('input[aria-label="Search by name"]', '');
  await page.evaluate(() => document.querySelector('.page-scroll').scrollTo(0, 1e6));
  await card('zu-ZA-ThembaNeural').waitFor();
  assert.equal(await card('af-ZA-AdriNeural').count(), 0);

  // A narrower window: two columns, and the cards still follow the scroll.
  await page.setViewportSize({ width: 900, height: 800 });
  await page.evaluate(() => document.querySelector('.page-scroll').scrollTo(0, 0));
  await card('af-ZA-AdriNeural').waitFor();
  const columns = await page.evaluate(() => getComputedStyle(document.querySelector('.grid')).gridTemplateColumns.split(' ').length);
  assert.equal(columns, 2);
  await page.waitForTimeout(400);
  await app.screenshot('library-narrow-dark');

  // The cards are narrowest right at the three- and four-column breakpoints;
  // both buttons must still fit inside them.
  for (const width of [1024, 1280]) {
    await page.setViewportSize({ width, height: 800 });
    await page.waitForTimeout(200);
    const spill = await page.evaluate(() =>
      [...document.querySelectorAll('article.voice-card')].flatMap((c) => {
        const style = getComputedStyle(c);
        const edge = c.getBoundingClientRect().right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
        return [...c.querySelectorAll('.buttons .btn')]
          .filter((b) => b.getBoundingClientRect().right > edge + 0.5 || b.scrollWidth > b.clientWidth)
          .map((b) => `${c.dataset.shortName}: ${b.textContent}`);
      }),
    );
    assert.deepEqual(spill, [], `buttons spilling out of their cards at ${width} px`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });
});

test('Refresh replaces the list with the engine catalogue', async () => {
  const { page } = app;
  const refresh = page.locator('button:has-text("Refresh")');
  await refresh.click();
  await page.waitForFunction(() => localStorage.getItem('narrafon-voices') !== null, null, { timeout: 30_000 });
  await page.waitForFunction(() => !document.querySelector('.page-header button')?.disabled);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('narrafon-voices')).state);
  assert.ok(stored.voices.length > 0);
  assert.equal(typeof stored.fetchedAt, 'number');
  assert.equal(await countLine(), `Showing ${stored.voices.length} of ${stored.voices.length} voices`);
  assert.deepEqual(app.problems.filter((p) => !/Failed to load resource/.test(p)), []);
});

test('a filter keystroke with every built-in card on the page', async (t) => {
  const { page } = app;
  await page.evaluate(() => localStorage.clear());
  await app.reload();
  await app.gotoRoute('/library');
  assert.equal(await countLine(), 'Showing 322 of 322 voices');

  // Script, style and layout of one keystroke: from the input event until
  // the page's update has run and the grid has been laid out again.
  const times = await page.evaluate(async () => {
    const input = document.querySelector('input[aria-label="Search by name"]');
    // The page's update runs in a microtask queued by the input handler; this one runs after it.
    const settle = () => new Promise((r) => queueMicrotask(r));
    const typed = ['e', 'en', 'en-', 'en-u', 'en-us', 'en-u', 'en-', 'en', 'e', '', 'a', 'ar', 'ari', 'aria', 'ari', 'ar', 'a', '', 'z', ''];
    const out = [];
    for (let round = 0; round < 5; round++) {
      for (const value of typed) {
        const t0 = performance.now();
        input.value = value;
        input.dispatchEvent(new Event('input', { bubbles: true }));
        await settle();
        void document.querySelector('.grid').offsetHeight;
        out.push({ value, ms: performance.now() - t0 });
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20)));
      }
    }
    return out;
  });
  const ms = times.map((x) => x.ms).sort((a, b) => a - b);
  const median = ms[Math.floor(ms.length / 2)];
  const p95 = ms[Math.floor(ms.length * 0.95)];
  const worst = times.reduce((a, b) => (b.ms > a.ms ? b : a));
  t.diagnostic(`filter keystroke over 322 cards: median ${median.toFixed(2)} ms, p95 ${p95.toFixed(2)} ms, max ${worst.ms.toFixed(2)} ms ("${worst.value}"), ${ms.length} keystrokes`);
  console.log(`[measure] library filter keystroke, 322 cards: median ${median.toFixed(2)} ms, p95 ${p95.toFixed(2)} ms, max ${worst.ms.toFixed(2)} ms`);
  assert.equal(await countLine(), 'Showing 322 of 322 voices');
});
