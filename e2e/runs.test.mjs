// Runs that outlive their page, Resume with another voice, and saving with
// a confirmation and an overwrite question: the real core and offline engine.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { openApp, whenMounted } from './harness.mjs';

const SENTENCE = 'The quick brown fox jumps over the lazy dog while the narrator keeps reading steadily.';
// Long enough to outlast a second window's whole run on a busy machine.
const LONG = Array.from({ length: 60 }, (_, p) => `Part ${p + 1}. ` + Array(4).fill(SENTENCE).join(' ')).join('\n\n');

let app;
let outDir;
before(async () => {
  app = await openApp();
  outDir = mkdtempSync(path.join(tmpdir(), 'narrafon-runs-'));
});
after(async () => {
  rmSync(outDir, { recursive: true, force: true });
  assert.equal(await app?.close(), 0);
});

async function gotoRoute(page, route) {
  await page.click(`nav a[href="${route}"]`);
  await page.waitForFunction((r) => location.pathname === r, route);
}

async function startVoiceOver(page, script, voice = 'en-US-AriaNeural') {
  await page.fill('textarea[aria-label="Script"]', script);
  await page.focus('#studio-voice');  // the select fills its list on focus
  await page.selectOption('#studio-voice', voice);
  await page.click('button:has-text("Generate voice-over")');
}

// The path prompt's answer, once the core has been asked.
async function promptMessage(page) {
  const message = page.locator('.nf-prompt-message:not([hidden])');
  await message.waitFor();
  return message.innerText();
}

const progressLine = (page) => page.locator('text=/^Generating chunk \\d+ of \\d+…$/');
const totalOf = async (page) => Number((await progressLine(page).innerText()).match(/of (\d+)/)[1]);

test('three jobs: a run survives navigation, a podcast runs beside it, and a second window never borrows its progress', async () => {
  const { page, context } = app;
  await startVoiceOver(page, LONG);
  await page.locator('text=/^Generating chunk [1-9]\\d* of /').waitFor({ timeout: 60_000 });
  const total = await totalOf(page);
  assert.ok(total >= 10, `a long job (${total} chunks)`);

  // Away and back: the sidebar shows the running job on every page, with
  // its progress and a time estimate on the Studio; its entry leads back.
  await gotoRoute(page, '/library');
  assert.match(await page.innerText('[data-testid="nav-job-studio"] .nav-job-text'), new RegExp(`^Running · \\d+ of ${total}$`));
  await gotoRoute(page, '/studio');
  await page.locator('[data-testid="time-left"]').waitFor({ timeout: 60_000 });
  assert.match(await page.innerText('[data-testid="time-left"]'), /^(About \d+ min|Less than a minute) left$/);
  await progressLine(page).waitFor();
  assert.equal(await totalOf(page), total);
  assert.ok(await page.locator('button:has-text("Cancel")').isVisible());

  // A podcast runs beside it to the end, and the voice-over goes on.
  await gotoRoute(page, '/podcast');
  await page.fill('input[placeholder="Enter your podcast title…"]', 'Beside');
  await page.click('button:has-text("Next")');
  await page.click('button:has-text("Next")');
  await page.click('button:has-text("Add line")');
  await page.fill('textarea[placeholder="Enter dialogue text…"]', 'Hello there.');
  await page.click('button:has-text("Generate Podcast")');
  await page.locator('text=Beside is ready').waitFor({ timeout: 120_000 });
  await gotoRoute(page, '/studio');
  await progressLine(page).waitFor();

  // A second window runs a one-chunk job meanwhile: each shows only its own.
  const other = await context.newPage();
  await other.goto(app.server.address);
  await whenMounted(other);
  await startVoiceOver(other, 'Just one short sentence.');
  await other.locator('.done-line').waitFor({ timeout: 120_000 });
  assert.equal((await other.innerText('.done-line')).trim(), 'Done — 1 chunk combined.');
  await other.close();
  await progressLine(page).waitFor();
  assert.equal(await totalOf(page), total, 'the long run still counts its own chunks');
  await app.screenshot('studio-live-run-dark');

  await page.click('button:has-text("Cancel")');
  await page.locator('text=Generation cancelled.').waitFor({ timeout: 120_000 });
  // Away and back again: the outcome and its Resume are still there.
  await gotoRoute(page, '/settings');
  await gotoRoute(page, '/studio');
  await page.locator('text=Generation cancelled.').waitFor();
  assert.equal(await page.innerText('[data-testid="resume"]'), 'Resume with Aria — English');
  // The second window's finished run is listed among the recent voice-overs.
  assert.ok((await page.locator('[data-testid="recent-item"]').count()) >= 1);
});

// Resume naming its voice and Start over: e2e/offline.test.mjs, where a chunk
// fails honestly (the stand-in service answering HTTP 503). The voice-over
// the next test saves is made here.
test('a finished voice-over with another voice replaces the cancelled outcome', async () => {
  const { page } = app;
  await startVoiceOver(page, 'Magandang araw. Kumusta ka?', 'en-US-GuyNeural');
  await page.locator('.done-line').waitFor({ timeout: 120_000 });
  assert.equal(await page.locator('[data-testid="resume"]').count(), 0);
});

test('saving says where the file went, refuses a relative path and asks before replacing', async () => {
  const { page } = app;
  const target = path.join(outDir, 'mine.mp3');
  await page.click('button:has-text("Save to a folder on this computer")');
  const input = page.locator('.nf-prompt input');
  await input.waitFor();
  assert.ok(path.isAbsolute(await input.inputValue()), 'the prompt starts with a full path');

  await input.fill('voiceover.mp3');
  await page.click('.nf-prompt button:has-text("OK")');
  assert.match(await promptMessage(page), /^Enter a full path/);
  await input.fill(target);
  await page.click('.nf-prompt button:has-text("OK")');
  await page.locator(`[data-testid="saved-notice"]`).waitFor();
  assert.equal(await page.innerText('[data-testid="saved-notice"]'), `Saved to ${target}`);
  const first = readFileSync(target);

  // The same path again: asked first; Cancel keeps the file untouched.
  writeFileSync(target, 'older');
  await page.click('button:has-text("Save to a folder on this computer")');
  await input.fill(target);
  await page.click('.nf-prompt button:has-text("OK")');
  assert.equal(await promptMessage(page), `mine.mp3 already exists in ${outDir}. Replace it?`);
  await app.screenshotBothThemes('save-overwrite-question');
  await page.click('.nf-prompt button:has-text("Cancel")');
  assert.equal(readFileSync(target, 'utf8'), 'older');
  await page.click('button:has-text("Save to a folder on this computer")');
  await input.fill(target);
  await page.click('.nf-prompt button:has-text("OK")');
  await page.click('.nf-prompt button:has-text("Replace")');
  await page.locator('.nf-prompt').waitFor({ state: 'detached' });
  for (let i = 0; i < 50 && readFileSync(target).length < 10; i++) await page.waitForTimeout(100);
  assert.ok(readFileSync(target).equals(first));
  await page.locator('[data-testid="saved-notice"]', { hasText: `Saved to ${target}` }).waitFor();
  await app.screenshotBothThemes('studio-saved-notice');
  // The recent list remembers where that voice-over went, in its old place.
  await page.locator('[data-testid="recent-item"]').first().locator(`text=Saved to ${target}`).waitFor();

  // The output-folder prompt refuses a folder that is not there.
  await gotoRoute(page, '/settings');
  await page.click('button:has-text("Choose…")');
  await page.locator('.nf-prompt input').fill(path.join(outDir, 'nowhere'));
  await page.click('.nf-prompt button:has-text("OK")');
  assert.equal(await promptMessage(page), `The folder ${path.join(outDir, 'nowhere')} does not exist.`);
  await page.click('.nf-prompt button:has-text("Cancel")');
  assert.equal(existsSync(path.join(outDir, 'nowhere')), false);
  await gotoRoute(page, '/studio');
  assert.deepEqual(app.problems.filter((p) => !/Failed to load resource/.test(p)), []);
});

test('"Open…" brings a Markdown file in as its chapters, headings as their titles, the script kept underneath', async () => {
  const { page } = app;
  const file = path.join(outDir, 'notes.md');
  writeFileSync(file, '# Chapter One\n\nSome **bold** [words](https://example.invalid/x).\n\n```\ncode()\n```\n\n# Chapter Two\n\nMore words.\n');
  await page.fill('textarea[aria-label="Script"]', 'Already here.');
  await page.click('button[aria-label="Open a file"]');
  await page.locator('.nf-prompt input').fill(file);
  await page.click('.nf-prompt button:has-text("OK")');
  await page.locator('[data-testid="document"]').waitFor();
  const titles = await page.locator('[data-testid="chapter"] label').allInnerTexts();
  assert.deepEqual(titles, ['Chapter One', 'Chapter Two']);
  await page.click('button[aria-label="Edit the text of Chapter One"]');
  assert.match(await page.inputValue('textarea[aria-label="Text of Chapter One"]'), /Some bold words\./);
  // Closing the document brings back the script as it was.
  await page.click('button[aria-label="Close the document"]');
  assert.equal(await page.inputValue('textarea[aria-label="Script"]'), 'Already here.');
});
