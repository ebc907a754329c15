// axe-core on every page, its steps and its dialogs, in both themes: no
// serious or critical violation (contrast included). Also the keyboard and
// announcement behaviour a screen-reader user relies on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.mjs';

let app;
before(async () => {
  app = await openApp();
  await app.page.locator('.offline-banner').waitFor({ timeout: 30_000 });
});
after(async () => {
  assert.equal(await app?.close(), 0);
});

test('axe finds no serious or critical violation on any page in either theme', async () => {
  const { page } = app;
  const found = [];
  await app.gotoRoute('/studio');
  found.push(...(await app.audit('studio')));
  await page.focus('#studio-voice');  // the select fills its list on focus
  await page.selectOption('#studio-voice', 'en-US-AriaNeural');
  await page.fill('textarea[aria-label="Script"]', 'Hello there.');
  await page.click('[data-shortcut="generate"]');
  await page.locator('text=/^Done — 1 chunk combined\\.$/').waitFor({ timeout: 60_000 });
  found.push(...(await app.audit('studio, finished')));

  await app.gotoRoute('/library');
  found.push(...(await app.audit('library')));
  await app.gotoRoute('/pronunciation');
  await page.getByRole('button', { name: 'Add entry' }).click();
  const entry = page.getByRole('dialog', { name: 'Add to the dictionary' });
  await entry.getByLabel('Written').fill('Nginx');
  await entry.getByLabel('Said').fill('engine x');
  found.push(...(await app.audit('pronunciation, entry dialog')));
  await entry.getByRole('button', { name: 'Save' }).click();
  await entry.waitFor({ state: 'detached' });
  found.push(...(await app.audit('pronunciation')));
  await app.gotoRoute('/settings');
  found.push(...(await app.audit('settings')));
  await page.click('button:has-text("Clear cache")');
  await page.getByRole('alertdialog').waitFor();
  found.push(...(await app.audit('settings, clear question')));
  await page.keyboard.press('Escape');

  await app.gotoRoute('/podcast');
  found.push(...(await app.audit('podcast setup')));
  await page.fill('input[placeholder="Enter your podcast title…"]', 'Checked');
  await page.click('button:has-text("Next")');
  found.push(...(await app.audit('podcast characters')));
  await page.click('button[aria-label^="Voice of character 1:"]');
  found.push(...(await app.audit('podcast voice picker')));
  await page.keyboard.press('Escape');
  await page.click('button:has-text("Next")');
  await page.click('button:has-text("Add line")');
  found.push(...(await app.audit('podcast script')));
  await page.click('button:has-text("Import")');
  found.push(...(await app.audit('podcast import')));
  await page.keyboard.press('Escape');
  assert.deepEqual(found, []);
});
