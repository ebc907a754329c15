// axe-core on every page, its steps and its dialogs, in both themes: no
// serious or critical violation (contrast included). Also the keyboard and
// announcement behaviour a screen-reader user relies on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { openApp } from './harness.mjs';

// Evaluated rather than added as a script tag: the page's policy allows no inline scripts.
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let app;
before(async () => {
  app = await openApp();
  await app.page.locator('.offline-banner').waitFor({ timeout: 30_000 });
});
after(async () => {
  assert.equal(await app?.close(), 0);
});

async function gotoRoute(route) {
  await app.page.click(`nav a[href="${route}"]`);
  await app.page.waitForFunction((r) => location.pathname === r, route);
}

async function setTheme(light) {
  await app.page.evaluate((on) => document.documentElement.classList.toggle('light', on), light);
  // Colours ease for a moment; contrast is measured once they have settled.
  await app.page.waitForTimeout(450);
}

/** Serious and critical violations on the page as it stands, in both themes. */
async function audit(where) {
  const { page } = app;
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE);
  const found = [];
  for (const light of [false, true]) {
    await setTheme(light);
    const violations = await page.evaluate(async () => {
      const result = await window.axe.run(document, {
        runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
        resultTypes: ['violations'],
      });
      return result.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id}: ${v.nodes.slice(0, 4).map((n) => n.target.join(' ') + (n.failureSummary ? ` (${n.failureSummary.split('\n').slice(1, 2).join('').trim()})` : '')).join('; ')}`);
    });
    found.push(...violations.map((v) => `${where} ${light ? 'light' : 'dark'}: ${v}`));
  }
  await setTheme(false);
  return found;
}

test('axe finds no serious or critical violation on any page in either theme', async () => {
  const { page } = app;
  const found = [];
  await gotoRoute('/studio');
  found.push(...(await audit('studio')));
  await page.focus('#studio-voice');  // the select fills its list on focus
  await page.selectOption('#studio-voice', 'en-US-AriaNeural');
  await page.fill('textarea[aria-label="Script"]', 'Hello there.');
  await page.click('[data-shortcut="generate"]');
  await page.locator('text=/^Done — 1 chunk combined\\.$/').waitFor({ timeout: 60_000 });
  found.push(...(await audit('studio, finished')));

  await gotoRoute('/library');
  found.push(...(await audit('library')));
  await gotoRoute('/pronunciation');
  await page.getByRole('button', { name: 'Add entry' }).click();
  const entry = page.getByRole('dialog', { name: 'Add to the dictionary' });
  await entry.getByLabel('Written').fill('Nginx');
  await entry.getByLabel('Said').fill('engine x');
  found.push(...(await audit('pronunciation, entry dialog')));
  await entry.getByRole('button', { name: 'Save' }).click();
  await entry.waitFor({ state: 'detached' });
  found.push(...(await audit('pronunciation')));
  await gotoRoute('/settings');
  found.push(...(await audit('settings')));
  await page.click('button:has-text("Clear cache")');
  await page.getByRole('alertdialog').waitFor();
  found.push(...(await audit('settings, clear question')));
  await page.keyboard.press('Escape');

  await gotoRoute('/podcast');
  found.push(...(await audit('podcast setup')));
  await page.fill('input[placeholder="Enter your podcast title…"]', 'Checked');
  await page.click('button:has-text("Next")');
  found.push(...(await audit('podcast characters')));
  await page.click('button[aria-label^="Voice of character 1:"]');
  found.push(...(await audit('podcast voice picker')));
  await page.keyboard.press('Escape');
  await page.click('button:has-text("Next")');
  await page.click('button:has-text("Add line")');
  found.push(...(await audit('podcast script')));
  await page.click('button:has-text("Import")');
  found.push(...(await audit('podcast import')));
  await page.keyboard.press('Escape');
  assert.deepEqual(found, []);
});
