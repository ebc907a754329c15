// What keeps a user from losing work or getting lost: language names, the
// questions before destructive steps, undo, one sound at a time, the
// keyboard shortcuts and the live region.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.mjs';

const SENTENCE = 'The quick brown fox jumps over the lazy dog while the narrator keeps reading steadily.';

let app;
before(async () => {
  app = await openApp();
});
after(async () => {
  assert.equal(await app?.close(), 0);
});

const question = () => app.page.getByRole('alertdialog');
const live = () => app.page.locator('[data-testid="live-region"]');
const draft = () => app.page.evaluate(() => JSON.parse(localStorage.getItem('narrafon-podcast')).state);

test('language names: Inuktitut by name, scripts never countries, online-only voices marked', async () => {
  const { page } = app;
  await app.gotoRoute('/library');
  const countries = await page.locator('select[aria-label="Country"] option').allInnerTexts();
  assert.ok(countries.includes('Canada'));
  assert.ok(!countries.includes('Cans') && !countries.includes('Latn'), countries.join(', '));
  await page.fill('input[aria-label="Search by name"]', 'inuktitut');
  await page.locator('.voice-card').first().waitFor();
  const places = await page.locator('.voice-card .place').allInnerTexts();
  assert.deepEqual([...new Set(places)].sort(), ['Inuktitut (Latin) · Canada', 'Inuktitut (Syllabics) · Canada']);
  assert.equal(await page.locator('.voice-card .online-only').count(), places.length);
  // A language's own name finds it too.
  await page.fill('input[aria-label="Search by name"]', 'Deutsch');
  await page.waitForFunction(() => document.querySelector('[data-testid="library-count"]')?.textContent?.startsWith('Showing 10 of'));
  assert.equal(await page.locator('.voice-card .online-only').count(), 0);
  // Card buttons carry the voice's name.
  assert.equal(await page.getByRole('button', { name: 'Preview Katja' }).count(), 1);
  assert.equal(await page.getByRole('button', { name: 'Use this voice: Katja' }).count(), 1);
  await app.screenshotBothThemes('care-library-inuktitut');
});

test('Clear can be undone with Ctrl+Z; Ctrl+Enter generates; Escape cancels only after asking', async () => {
  const { page } = app;
  await app.gotoRoute('/studio');
  await page.focus('#studio-voice');  // the select fills its list on focus
  await page.selectOption('#studio-voice', 'en-US-AriaNeural');
  const script = Array.from({ length: 60 }, (_, p) => `Part ${p + 1}. ` + Array(4).fill(SENTENCE).join(' ')).join('\n\n');
  await page.fill('textarea[aria-label="Script"]', script);
  await page.click('button[title="Clear"]');
  assert.equal(await page.inputValue('textarea[aria-label="Script"]'), '');
  await page.keyboard.press('Control+z');
  assert.equal(await page.inputValue('textarea[aria-label="Script"]'), script);

  await page.focus('textarea[aria-label="Script"]');
  await page.keyboard.press('Control+Enter');
  await page.locator('text=/^(Preparing…|Generating chunk \\d+ of \\d+…)$/').waitFor();
  await page.locator('text=/^Generating chunk [1-3] of /').waitFor({ timeout: 60_000 });

  // Escape asks; "Keep" lets the job go on.
  await page.keyboard.press('Escape');
  await question().waitFor();
  await question().getByRole('button', { name: 'Keep' }).click();
  await question().waitFor({ state: 'detached' });
  assert.equal(await page.locator('.generation >> text=Generation cancelled.').count(), 0);
  await page.keyboard.press('Escape');
  await question().getByRole('button', { name: 'Cancel job' }).click();
  await page.locator('.generation >> text=Generation cancelled.').waitFor({ timeout: 60_000 }).catch(async (e) => {
    await app.screenshot('care-cancel-failed');
    throw e;
  });
  await page.waitForFunction(() => document.querySelector('[data-testid="live-region"]')?.textContent === 'The voice-over was cancelled.');
});

test('one sound at a time: the result and a preview stop each other', async () => {
  const { page } = app;
  await app.gotoRoute('/studio');
  await page.focus('#studio-voice');  // the select fills its list on focus
  await page.selectOption('#studio-voice', 'en-US-AriaNeural');
  await page.fill('textarea[aria-label="Script"]', Array(3).fill(SENTENCE).join(' '));
  await page.click('[data-shortcut="generate"]');
  await page.locator('.done-line').waitFor({ timeout: 120_000 });
  await page.waitForFunction(() => document.querySelector('[data-testid="live-region"]')?.textContent?.startsWith('Voice-over ready'));
  const resultPlaying = () => page.evaluate(() => !document.querySelector('.player audio').paused);

  // Space plays the result when no field or button has the focus.
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.querySelector('.player audio')?.currentTime > 0.2, null, { timeout: 20_000 });
  assert.equal(await resultPlaying(), true);

  await page.getByRole('button', { name: 'Preview Aria' }).click();
  await page.getByRole('button', { name: 'Stop Aria' }).waitFor({ timeout: 60_000 });
  assert.equal(await resultPlaying(), false);

  await page.click('.player button.play');
  await page.getByRole('button', { name: 'Preview Aria' }).waitFor();
  assert.equal(await resultPlaying(), true);
  await page.click('.player button.play');
  await page.click('button:has-text("New")');
});

test('the podcast asks before importing over lines or dropping characters, and keeps its result after going back', async () => {
  const { page } = app;
  await app.gotoRoute('/podcast');
  await page.fill('input[placeholder="Enter your podcast title…"]', 'Careful');
  await page.click('button[aria-pressed]:has-text("3")');
  await page.click('button:has-text("Next")');
  await page.click('button:has-text("Next")');
  const importScript = async (text, n) => {
    await page.click('button:has-text("Import")');
    await page.fill('textarea[aria-label="Script to import"]', text);
    await page.click('button:has-text("Continue")');
    await page.click(`button:has-text("Import ${n}")`);
  };
  await importScript('Alice: Hello there.\nBob: Hi.\nCarol: Hi Alice.', '3 dialogues');
  await page.locator('.dialog').waitFor({ state: 'detached' });
  const lines = ['Hello there.', 'Hi.', 'Hi Alice.'];
  assert.deepEqual((await draft()).dialogues.map((d) => d.text), lines);

  // Over existing lines: asked; "Keep" leaves them.
  await importScript('Bob: Only me.', '1 dialogue');
  await question().waitFor();
  assert.match(await question().innerText(), /replaces the 3 lines you have with 1 imported line/);
  await question().getByRole('button', { name: 'Keep' }).click();
  assert.deepEqual((await draft()).dialogues.map((d) => d.text), lines);
  await page.keyboard.press('Escape');

  // Fewer characters than the lines use: asked; "Keep" leaves the cast.
  await page.click('nav[aria-label="Podcast steps"] button:has-text("Setup")');
  await page.click('button[aria-pressed]:has-text("2")');
  await question().waitFor();
  assert.match(await question().innerText(), /1 line spoken by Carol will be spoken by Alice/);
  await question().getByRole('button', { name: 'Keep' }).click();
  assert.equal((await draft()).characters.length, 3);

  // A finished podcast stays one step away after going back to the script.
  await page.click('button:has-text("Next")');
  await page.click('button:has-text("Next")');
  await page.click('[data-shortcut="generate"]');
  await page.locator('h2', { hasText: 'Careful is ready' }).waitFor({ timeout: 120_000 });
  await page.click('nav[aria-label="Podcast steps"] button:has-text("Script")');
  await page.click('button:has-text("Show result")');
  await page.locator('h2', { hasText: 'Careful is ready' }).waitFor();
  await page.click('nav[aria-label="Podcast steps"] button:has-text("Characters")');
  await page.click('nav[aria-label="Podcast steps"] button:has-text("Result")');
  await page.locator('h2', { hasText: 'Careful is ready' }).waitFor();
  await page.click('button:has-text("New Podcast")');
});
