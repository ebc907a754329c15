// Settings against the real core: theme persistence, the cache line and
// clearing it, preferences stored as the page's own items, the loudness
// choice stored by the core.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { openApp } from './harness.mjs';

let app;
before(async () => { app = await openApp(); });
after(async () => { assert.equal(await app?.close(), 0); });

// Pictures wait for the navigation's and theme's transitions to settle.
async function picture(name) {
  await app.page.waitForTimeout(400);
  await app.screenshot(name);
}

async function openSettings() {
  await app.page.click('nav a[href="/settings"]');
  await app.page.locator('h1:has-text("Settings")').waitFor();
}

const stored = (key) => app.page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), key);
const isLight = () => app.page.evaluate(() => document.documentElement.classList.contains('light'));

test('the theme switches at once and survives a reload', async () => {
  const { page } = app;
  await openSettings();
  await page.locator('[data-testid="cache-size"]').waitFor();
  await picture('settings-dark');
  await page.click('nav a[href="/studio"]');
  await page.locator('textarea').waitFor();
  await picture('studio-dark');

  await openSettings();
  await page.click('button:has-text("Light")');
  assert.equal(await isLight(), true);
  assert.equal((await stored('narrafon-settings')).state.theme, 'light');
  await app.reload();
  await page.locator('h1:has-text("Settings")').waitFor();
  assert.equal(await isLight(), true);
  assert.equal(await page.getAttribute('button:has-text("Light")', 'aria-pressed'), 'true');
  await picture('settings-light');
  await page.click('nav a[href="/studio"]');
  await page.locator('textarea').waitFor();
  await picture('studio-light');

  await openSettings();
  await page.click('button:has-text("Dark")');
  assert.equal(await isLight(), false);
});

test('the cache line follows a clear', async () => {
  const { page } = app;
  const job = path.join(app.server.cacheRoot, 'jobs', '1700000000000');
  mkdirSync(job, { recursive: true });
  writeFileSync(path.join(job, 'output.mp3'), Buffer.alloc(3 * 1024 * 1024, 1));
  const previews = path.join(app.server.dataRoot, 'previews');
  mkdirSync(previews, { recursive: true });
  writeFileSync(path.join(previews, 'a.mp3'), Buffer.alloc(512 * 1024, 1));

  // The size is asked each time the page appears.
  await page.click('nav a[href="/studio"]');
  await openSettings();
  const line = page.locator('[data-testid="cache-size"]');
  await page.waitForFunction(() => /across/.test(document.querySelector('[data-testid="cache-size"]')?.textContent ?? ''));
  assert.equal(await line.innerText(), '3.5 MB across 2 files (previews + jobs).');

  // Asked first; "Keep" deletes nothing.
  await page.click('button:has-text("Clear cache")');
  const question = page.getByRole('alertdialog', { name: 'Clear the cache?' });
  await question.getByRole('button', { name: 'Keep' }).click();
  await question.waitFor({ state: 'detached' });
  assert.equal(await line.innerText(), '3.5 MB across 2 files (previews + jobs).');
  await page.click('button:has-text("Clear cache")');
  await question.getByRole('button', { name: 'Clear cache' }).click();
  await page.locator('[data-testid="clear-message"]').waitFor();
  assert.equal(await page.innerText('[data-testid="clear-message"]'), 'Cleared 2 cached files.');
  await page.waitForFunction(() => document.querySelector('[data-testid="cache-size"]')?.textContent?.startsWith('0 MB'));
  assert.equal(await line.innerText(), '0 MB across 0 files (previews + jobs).');
  assert.equal(await page.locator('button:has-text("Clear cache")').isDisabled(), false);
});

test('preferences are stored as they are chosen', async () => {
  const { page } = app;
  await openSettings();
  await page.selectOption('#auto-prune', '2048');
  await page.click('button[role="switch"][aria-labelledby="keep-temp-label"]');
  // The prompt accepts only a folder that exists and can be written.
  const folder = mkdtempSync(path.join(tmpdir(), 'narrafon-out-'));
  await page.click('button:has-text("Choose…")');
  await page.locator('.nf-prompt input').fill(folder);
  await page.click('.nf-prompt button:has-text("OK")');
  await page.locator(`[data-testid="output-folder"]:has-text("${folder}")`).waitFor();

  // Default voice through the picker, then "None" again.
  await page.click('.picker button');
  await page.fill('.picker input', 'katja');
  await page.click('.picker [role="option"]:has-text("Katja"), .picker li:has-text("Katja")');
  let s = (await stored('narrafon-settings')).state;
  assert.deepEqual(
    { autoPruneCacheMB: s.autoPruneCacheMB, keepTempFiles: s.keepTempFiles, defaultOutputFolder: s.defaultOutputFolder, defaultVoiceShortName: s.defaultVoiceShortName },
    { autoPruneCacheMB: 2048, keepTempFiles: true, defaultOutputFolder: folder, defaultVoiceShortName: 'de-DE-KatjaNeural' },
  );

  // The Studio picks the default voice while none is selected.
  await page.click('nav a[href="/studio"]');
  assert.equal(await page.inputValue('#studio-voice'), 'de-DE-KatjaNeural');

  await openSettings();
  await page.click('button[title="Clear"]');
  await page.locator("text=Not set — you'll choose each time.").waitFor();
  s = (await stored('narrafon-settings')).state;
  assert.equal(s.defaultOutputFolder, null);
  assert.deepEqual(app.problems, []);
});

test('the loudness choice is stored by the core and shown again after a reload', async () => {
  const { page } = app;
  await openSettings();
  const choice = page.locator('#loudness');
  assert.equal(await choice.inputValue(), 'podcast', 'Podcast by default');
  assert.deepEqual(await choice.locator('option').allInnerTexts(),
    ['Off', 'Podcast −16 LUFS', 'Audiobook −19 LUFS', 'Broadcast −23 LUFS']);
  await choice.selectOption('audiobook');
  const settingsFile = path.join(app.server.dataRoot, 'engine.json');
  for (let i = 0; i < 100 && !existsSync(settingsFile); i++) await page.waitForTimeout(50);
  assert.deepEqual(JSON.parse(readFileSync(settingsFile, 'utf8')), { loudness: 'audiobook' });
  await app.reload();
  await openSettings();
  await page.waitForFunction(() => document.querySelector('#loudness')?.value === 'audiobook');
  assert.deepEqual(app.problems, []);
});
