// Rough edges a first-time user met: the default voice at each start,
// opening a file over a script, browser downloads, an old result over new
// text, a page's scroll position, searching a language by its own name, and
// the CLI's help.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { buildDir, openApp } from './harness.mjs';

let app;
before(async () => {
  app = await openApp();
});
after(async () => {
  assert.equal(await app?.close(), 0);
});

test('call --help and serve --help print their usage and exit 0', () => {
  for (const command of ['call', 'serve']) {
    for (const flag of ['--help', '-h']) {
      const r = spawnSync(path.join(buildDir, 'narrafon-cli'), [command, flag], { encoding: 'utf8', timeout: 30_000 });
      assert.equal(r.status, 0, `${command} ${flag}: ${r.stderr}`);
      assert.ok(r.stdout.startsWith(`Usage: narrafon-cli ${command}`), r.stdout);
      assert.equal(r.stderr, '');
    }
  }
});

test('a language is found by its own name, Cymraeg too', async () => {
  const { page } = app;
  await app.gotoRoute('/library');
  for (const [own, count] of [['Cymraeg', 2], ['Deutsch', 10], ['Gaeilge', 2]]) {
    await page.fill('input[aria-label="Search by name"]', own);
    assert.equal(await page.innerText('[data-testid="library-count"]'), `Showing ${count} of 322 voices`, own);
  }
  await page.fill('input[aria-label="Search by name"]', '');
});

test('the default voice is selected at each start; a voice picked meanwhile lasts until then', async () => {
  const { page } = app;
  await app.gotoRoute('/settings');
  assert.match(await page.innerText('[data-testid="default-voice-rule"]'), /each time the app starts/);
  await page.click('button[aria-label^="Default voice:"]');
  await page.fill('.picker input', 'katja');
  await page.click('.picker [role="option"]:has-text("Katja")');
  await app.gotoRoute('/studio');
  await page.focus('#studio-voice');
  await page.selectOption('#studio-voice', 'en-GB-RyanNeural');
  // Still the picked voice on coming back to the page...
  await app.gotoRoute('/library');
  await app.gotoRoute('/studio');
  assert.equal(await page.inputValue('#studio-voice'), 'en-GB-RyanNeural');
  // ...and the default one after a new start.
  await app.reload();
  await page.locator('#studio-voice').waitFor();
  assert.equal(await page.inputValue('#studio-voice'), 'de-DE-KatjaNeural');
  // Without a default the last voice used stays.
  await page.focus('#studio-voice');
  await page.selectOption('#studio-voice', 'en-GB-RyanNeural');
  await page.evaluate(() => {
    const item = JSON.parse(localStorage.getItem('narrafon-settings'));
    item.state.defaultVoiceShortName = null;
    localStorage.setItem('narrafon-settings', JSON.stringify(item));
  });
  await app.reload();
  await page.locator('#studio-voice').waitFor();
  assert.equal(await page.inputValue('#studio-voice'), 'en-GB-RyanNeural');
});

test('Open… over a script asks: replace it, or add the file at the cursor', async () => {
  const { page } = app;
  await app.gotoRoute('/studio');
  const script = page.locator('textarea[aria-label="Script"]');
  const dir = mkdtempSync(path.join(tmpdir(), 'narrafon-open-'));
  const file = path.join(dir, 'notes.txt');
  // Open… asks for the file's path; the core reads it.
  const choose = async (text) => {
    writeFileSync(file, text);
    await page.click('button[aria-label="Open a file"]');
    await page.locator('.nf-prompt input').fill(file);
    await page.click('.nf-prompt button:has-text("OK")');
  };
  const open = async (text) => {
    await choose(text);
    await page.locator('[role="alertdialog"]').waitFor();
    assert.equal(await page.innerText('#confirm-title'), 'Open notes.txt');
  };

  await script.fill('First. Last.');
  await script.evaluate((el) => el.setSelectionRange(7, 7));  // after "First. "
  await open('Middle.');
  await page.click('[role="alertdialog"] button:has-text("Add at cursor")');
  assert.equal(await script.inputValue(), 'First. Middle. Last.');

  await open('Other text.');
  await page.click('[role="alertdialog"] button:has-text("Cancel")');
  assert.equal(await script.inputValue(), 'First. Middle. Last.');

  await open('Other text.');
  await page.click('[role="alertdialog"] button:has-text("Replace")');
  assert.equal(await script.inputValue(), 'Other text.');
  // Replacing can be undone, as Clear can.
  await page.click('.undo-note button:has-text("Undo")');
  assert.equal(await script.inputValue(), 'First. Middle. Last.');

  // Into an empty script the file goes without a question.
  await script.fill('');
  await choose('Alone.');
  await page.waitForFunction(() => document.querySelector('textarea[aria-label="Script"]').value === 'Alone.');
  assert.equal(await page.locator('[role="alertdialog"]').count(), 0);
  rmSync(dir, { recursive: true, force: true });
});

test('in a browser the finished MP3 and its subtitles are downloads; saving to a folder comes second', async () => {
  const { page } = app;
  await app.gotoRoute('/studio');
  await page.focus('#studio-voice');
  await page.selectOption('#studio-voice', 'en-US-AriaNeural');
  await page.fill('textarea[aria-label="Script"]', 'Hello there.');
  await page.click('[data-shortcut="generate"]');
  await page.locator('text=/^Done — 1 chunk combined\\.$/').waitFor({ timeout: 60_000 });
  const buttons = await page.locator('.done button').allInnerTexts();
  assert.deepEqual(buttons.map((b) => b.trim()).filter(Boolean).slice(0, 3), ['Download MP3', 'New', 'Save to a folder on this computer…']);
  await app.screenshotBothThemes('studio-download');

  for (const [button, name, head] of [
    ['button:has-text("Download MP3")', 'Hello there.mp3', null],
    ['.subtitles button:has-text(".srt")', 'Hello there.srt', '1\n00:00:00,'],
  ]) {
    const download = page.waitForEvent('download');
    await page.click(button);
    const file = await download;
    assert.equal(file.suggestedFilename(), name);
    const bytes = readFileSync(await file.path());
    if (head) assert.ok(bytes.toString('utf8').startsWith(head), bytes.toString('utf8').slice(0, 60));
    else assert.ok(bytes.length > 1000 && (bytes.subarray(0, 3).toString() === 'ID3' || bytes[0] === 0xff), 'an MP3');
  }
  // The second way still asks for a path on this computer, proposing the
  // script's first words; a name typed without ".mp3" gets it.
  await page.click('button:has-text("Save to a folder on this computer")');
  await page.locator('.nf-prompt[aria-label="Save as"]').waitFor();
  assert.equal(path.basename(await page.inputValue('.nf-prompt input')), 'Hello there.mp3');
  const folder = mkdtempSync(path.join(tmpdir(), 'narrafon-typed-'));
  await page.fill('.nf-prompt input', path.join(folder, 'typed'));
  await page.click('.nf-prompt button:has-text("OK")');
  await page.locator('[data-testid="saved-notice"]').waitFor();
  assert.equal(await page.innerText('[data-testid="saved-notice"]'), `Saved to ${path.join(folder, 'typed.mp3')}`);
  assert.deepEqual(readdirSync(folder), ['typed.mp3']);
  rmSync(folder, { recursive: true, force: true });

  // Editing the script ends the old result's display: Generate is back.
  await page.fill('textarea[aria-label="Script"]', 'Something else entirely.');
  await page.locator('.done').waitFor({ state: 'detached' });
  assert.equal(await page.locator('text=/^Done — /').count(), 0);
  assert.ok(await page.locator('[data-shortcut="generate"]').isVisible());
});

test('each page opens at its top, not at the previous page\'s scroll position', async () => {
  const { page } = app;
  await page.setViewportSize({ width: 960, height: 640 });
  for (const [from, to] of [['/settings', '/library'], ['/library', '/settings'], ['/settings', '/studio']]) {
    await app.gotoRoute(from);
    const scrolled = await page.evaluate(() => {
      const s = document.querySelector('.page-scroll');
      s.scrollTop = s.scrollHeight;
      return s.scrollTop;
    });
    assert.ok(scrolled > 0, `${from} does not scroll at 960×640`);
    await app.gotoRoute(to);
    assert.equal(await page.evaluate(() => document.querySelector('.page-scroll').scrollTop), 0, `${from} → ${to}`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });
});
