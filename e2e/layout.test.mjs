// Every page at the main window's size and at its minimum, measured: one
// scrollbar at most, nothing cut off, and the controls that matter in view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.mjs';
import { measure } from './measure.mjs';

const SIZES = [
  { width: 1280, height: 800 },
  { width: 1024, height: 700 },
  { width: 960, height: 640 },
];

let app;
before(async () => {
  app = await openApp();
  // The offline banner stands at the top in these tests (there is no
  // service to reach); it must not push the page into a second scrollbar.
  await app.page.locator('.offline-banner').waitFor({ timeout: 30_000 });
});
after(async () => {
  assert.equal(await app?.close(), 0);
});

async function check(name) {
  const { page } = app;
  await page.waitForTimeout(150);
  const problems = await page.evaluate(measure);
  await app.screenshotBothThemes(name);
  return problems;
}

// The pages in the states that were found broken: chosen filters with long
// names in the selects, a finished voice-over, six characters with long
// names, lines on the podcast script.
async function prepare(route) {
  const { page } = app;
  if (route === '/studio') {
    await page.focus('.voice-controls select >> nth=0');
    await page.selectOption('.voice-controls select >> nth=0', 'English');
    await page.focus('.voice-controls select >> nth=1');
    await page.selectOption('.voice-controls select >> nth=1', 'United States');
    await page.focus('.voice-controls select >> nth=2');
    await page.selectOption('.voice-controls select >> nth=2', 'Female');
  } else if (route === '/library') {
    await page.selectOption('select[aria-label="Language"]', 'English');
    await page.selectOption('select[aria-label="Country"]', 'United Kingdom');
    await page.selectOption('select[aria-label="Gender"]', 'Female');
  }
}

test('every page fits at 1280×800, 1024×700 and 960×640 without clipping', async () => {
  const { page } = app;
  const found = [];
  const note = (tag, where, problems) => found.push(...problems.map((p) => `${tag} ${where}: ${p}`));

  // A finished voice-over in the Studio, a six-character cast with long
  // names and a few lines in the podcast draft.
  await app.gotoRoute('/studio');
  await page.focus('#studio-voice');  // the select fills its list on focus
  await page.selectOption('#studio-voice', 'en-US-AriaNeural');
  await page.fill('textarea[aria-label="Script"]', 'Hello there.');
  await page.click('[data-shortcut="generate"]');
  await page.locator('text=/^Done — 1 chunk combined\.$/').waitFor({ timeout: 60_000 });
  await app.gotoRoute('/podcast');
  await page.fill('input[placeholder="Enter your podcast title…"]', 'A podcast with a rather long title for a show');
  await page.click('button[aria-pressed]:has-text("6")');
  const longName = 'Maximiliana Alexandrovna Featherstonehaugh-Cholmondeley';

  for (const size of SIZES) {
    await page.setViewportSize(size);
    const tag = `${size.width}x${size.height}`;
    for (const route of ['/studio', '/library', '/pronunciation', '/settings']) {
      await app.gotoRoute(route);
      note(tag, route, await check(`layout-${tag}${route.replace('/', '-')}`));
      await prepare(route);
      note(tag, `${route} (filtered)`, await check(`layout-${tag}${route.replace('/', '-')}-filtered`));
    }
    await app.gotoRoute('/podcast');
    note(tag, '/podcast 1', await check(`layout-${tag}-podcast-1`));
    await page.click('button:has-text("Next")');
    for (const field of await page.locator('input[placeholder^="Character "]').all()) await field.fill(longName);
    note(tag, '/podcast 2', await check(`layout-${tag}-podcast-2`));
    await page.click('button:has-text("Next")');
    while ((await page.locator('[data-testid="dialogue-line"]').count()) < 3) await page.click('button:has-text("Add line")');
    note(tag, '/podcast 3', await check(`layout-${tag}-podcast-3`));
  }
  // The Studio with its finished voice-over, at the smallest size too.
  await app.gotoRoute('/studio');
  assert.deepEqual(found, []);
});

test('the voice picker opens upward near the foot of the window and shows the current voice', async () => {
  const { page } = app;
  await page.setViewportSize({ width: 960, height: 640 });
  await app.gotoRoute('/podcast');
  await page.click('button:has-text("Next")');
  await page.locator('text=Name your characters').waitFor();
  // The last picker, scrolled to the foot of the visible area.
  const button = page.locator('button[aria-label^="Voice of character 6:"]');
  await button.evaluate((el) => el.scrollIntoView({ block: 'end' }));
  const current = await page.evaluate(() => JSON.parse(localStorage.getItem('narrafon-podcast')).state.characters[5].voiceId);
  await button.click();
  const panel = page.locator('.panel-drop');
  await panel.waitFor();
  const fits = await page.evaluate(() => {
    const panel = document.querySelector('.panel-drop').getBoundingClientRect();
    const area = document.querySelector('.page-scroll').getBoundingClientRect();
    const list = document.querySelector('.panel-drop [role="listbox"]');
    const chosen = list.querySelector('[aria-selected="true"]').getBoundingClientRect();
    const box = list.getBoundingClientRect();
    return {
      upward: document.querySelector('.panel-drop').classList.contains('upward'),
      inside: panel.top >= area.top - 1 && panel.bottom <= area.bottom + 1,
      rows: Math.floor(box.height / chosen.height),
      currentInView: chosen.top >= box.top - 1 && chosen.bottom <= box.bottom + 1,
    };
  });
  await app.screenshotBothThemes('picker-upward-960x640');
  assert.deepEqual({ ...fits, rows: fits.rows >= 5 }, { upward: true, inside: true, rows: true, currentInView: true });
  assert.ok(current);
  await page.keyboard.press('Escape');
  await page.setViewportSize({ width: 1280, height: 800 });
});
