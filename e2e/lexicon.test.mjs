// The pronunciation dictionary and pause marks as a user drives them: a
// word taken from the Studio's script and spoken in a voice-over (the
// engine hears the said form, the subtitles show the written word), the
// Pronunciation page against the real core (stored, shown again after a
// reload, spoken, deleted and brought back, exported and imported), pause
// marks typed with the keyboard, and the pause between paragraphs in
// Settings.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { openApp } from './harness.mjs';

let app;
let outDir;
before(async () => {
  app = await openApp();
  outDir = mkdtempSync(path.join(tmpdir(), 'narrafon-lexicon-'));
});
after(async () => {
  rmSync(outDir, { recursive: true, force: true });
  assert.deepEqual(app?.problems ?? [], [], 'no console errors or policy violations');
  assert.equal(await app?.close(), 0);
});

const SCRIPT = 'Our servers run Nginx behind a proxy.';

// What the core holds, asked the way the page asks.
function invoke(cmd, args = {}) {
  return app.page.evaluate(async ([c, a]) => {
    const res = await fetch('/api/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd: c, args: a }),
    });
    return res.json();
  }, [cmd, args]);
}

async function stored() {
  const answer = await invoke('list_lexicon');
  return answer.value.entries.map((e) => `${e.written} = ${e.said}${e.enabled ? '' : ' (off)'}`);
}

const rows = () =>
  app.page.locator('[data-testid="lexicon-row"]').evaluateAll((trs) =>
    trs.map((tr) => [...tr.querySelectorAll('td')].slice(0, 2).map((td) => td.textContent.trim()).join(' = ')));

async function pictures(name) {
  const { page } = app;
  await page.waitForTimeout(300);
  await app.screenshotBothThemes(`${name}-1280`);
  await page.setViewportSize({ width: 960, height: 640 });
  await app.screenshotBothThemes(`${name}-960`);
  await page.setViewportSize({ width: 1280, height: 800 });
}

test('a word selected in the Studio goes to the dictionary; pause marks go in with the keyboard', async () => {
  const { page } = app;
  await app.gotoRoute('/studio');
  await page.focus('#studio-voice');
  await page.selectOption('#studio-voice', 'en-US-AriaNeural');
  const script = page.locator('textarea[aria-label="Script"]');
  await script.fill(SCRIPT);
  const add = page.getByRole('button', { name: 'Add to dictionary' });
  assert.equal(await add.isDisabled(), true, 'nothing selected yet');

  const at = SCRIPT.indexOf('Nginx');
  await script.evaluate((el, [from, to]) => {
    el.focus();
    el.setSelectionRange(from, to);
    el.dispatchEvent(new Event('select'));
  }, [at, at + 'Nginx'.length]);
  await add.click();
  const dialog = page.getByRole('dialog', { name: 'Add to the dictionary' });
  assert.equal(await dialog.getByLabel('Written').inputValue(), 'Nginx');
  await dialog.getByLabel('Said').fill('engine x');
  await pictures('lexicon-studio-dialog');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(await stored(), ['Nginx = engine x']);
  assert.equal(await script.inputValue(), SCRIPT, 'the script itself is not changed');

  // Ctrl+Shift+P in the field, then the button, each put a mark at the cursor.
  await script.evaluate((el) => {
    el.focus();
    el.setSelectionRange(el.value.indexOf(' behind'), el.value.indexOf(' behind'));
  });
  await page.keyboard.press('Control+Shift+P');
  assert.equal(await script.inputValue(), 'Our servers run Nginx [pause 1s] behind a proxy.');
  assert.equal(await page.innerText('[data-testid="pause-marks"]'), '1 pause mark');
  await script.evaluate((el) => el.setSelectionRange(el.value.length, el.value.length));
  await page.getByRole('button', { name: 'Insert pause' }).click();
  assert.equal(await script.inputValue(), 'Our servers run Nginx [pause 1s] behind a proxy. [pause 1s]');
  assert.equal(await page.innerText('[data-testid="pause-marks"]'), '2 pause marks');
  // Each mark is listed beside the editor; choosing one selects it there.
  const marks = page.getByRole('list', { name: 'Pause marks in the script' }).getByRole('button');
  assert.deepEqual(await marks.allInnerTexts(), ['[pause 1s]', '[pause 1s]']);
  await marks.nth(1).click();
  assert.deepEqual(
    await script.evaluate((el) => [el.selectionStart, el.selectionEnd, document.activeElement === el]),
    [49, 59, true],
  );
  await pictures('lexicon-studio-pauses');
});

// The entry from the test above, spoken: the engine is given "engine x",
// the subtitles show "Nginx", and the marks are silence, never words.
test('a voice-over speaks the dictionary\'s form and subtitles the written word', async () => {
  const { page } = app;
  await app.gotoRoute('/settings');
  const keep = page.locator('[role="switch"][aria-labelledby="keep-temp-label"]');
  if ((await keep.getAttribute('aria-checked')) !== 'true') await keep.click();
  await app.gotoRoute('/studio');
  await page.locator('[data-shortcut="generate"]').click();
  await page.locator('text=/^Done — \\d+ chunks? combined\\.$/').waitFor({ timeout: 120_000 });
  const jobsDir = path.join(app.server.cacheRoot, 'jobs');
  const [job] = readdirSync(jobsDir).sort().slice(-1);
  const dir = path.join(jobsDir, job);
  const heard = JSON.parse(readFileSync(path.join(dir, 'chunk_0000.json'), 'utf8'));
  const spoken = JSON.stringify(heard).toLowerCase();
  assert.ok(spoken.includes('engine') && !spoken.includes('nginx'), spoken.slice(0, 200));
  const srt = readFileSync(path.join(dir, 'output.srt'), 'utf8');
  assert.match(srt, /Nginx/);
  assert.doesNotMatch(srt, /engine x|pause/);
  await app.gotoRoute('/settings');
  await keep.click();
  await app.gotoRoute('/studio');
  await page.click('button:has-text("New")');
});

test('the Pronunciation page adds, survives a reload, speaks, deletes with undo, exports and imports', async () => {
  const { page } = app;
  await app.gotoRoute('/pronunciation');
  await page.locator('h1:has-text("Pronunciation")').waitFor();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="lexicon-row"]').length === 1);

  await page.getByRole('button', { name: 'Add entry' }).click();
  const dialog = page.getByRole('dialog', { name: 'Add to the dictionary' });
  await dialog.getByLabel('Written').fill('Siobhan');
  await dialog.getByLabel('Said').fill('Shivawn');
  await dialog.getByLabel('Match case').check();
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(await stored(), ['Nginx = engine x', 'Siobhan = Shivawn']);

  // A second entry for the same words is the core's to refuse, in the dialog.
  await page.getByRole('button', { name: 'Add entry' }).click();
  await dialog.getByLabel('Written').fill('Nginx');
  await dialog.getByLabel('Said').fill('en jinx');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.getByRole('alert').waitFor();
  assert.match(await dialog.getByRole('alert').innerText(), /already has an entry for “Nginx”/);
  await dialog.getByRole('button', { name: 'Cancel' }).click();

  await page.getByRole('switch', { name: 'Use “Siobhan”' }).click();
  await page.waitForFunction(() => document.querySelector('[role="switch"][aria-label="Use “Siobhan”"]')?.getAttribute('aria-checked') === 'false');
  assert.deepEqual(await stored(), ['Nginx = engine x', 'Siobhan = Shivawn (off)']);

  await app.reload();
  await page.locator('h1:has-text("Pronunciation")').waitFor();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="lexicon-row"]').length === 2);
  assert.deepEqual(await rows(), ['Nginx = engine x', 'Siobhan = Shivawn']);
  await pictures('lexicon-page');

  // Listen speaks the entry in the Studio's voice (the offline engine here).
  await app.gotoRoute('/studio');
  await page.focus('#studio-voice');
  await page.selectOption('#studio-voice', 'en-US-AriaNeural');
  await app.gotoRoute('/pronunciation');
  await page.getByRole('button', { name: 'Listen to “Nginx”' }).click();
  await page.getByRole('button', { name: 'Stop “Nginx”' }).waitFor({ timeout: 60_000 });
  await page.getByRole('button', { name: 'Stop “Nginx”' }).click();
  await page.getByRole('button', { name: 'Listen to “Nginx”' }).waitFor();

  // Search narrows the table.
  await page.getByLabel('Search the dictionary').fill('shiv');
  assert.deepEqual(await rows(), ['Siobhan = Shivawn']);
  await page.getByLabel('Search the dictionary').fill('');

  // Deleted, then back with Ctrl+Z.
  await page.getByRole('button', { name: 'Delete “Nginx”' }).click();
  await page.locator('[data-testid="lexicon-undo"]').waitFor();
  assert.deepEqual(await stored(), ['Siobhan = Shivawn (off)']);
  await pictures('lexicon-page-undo');
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press('Control+z');
  await page.locator('[data-testid="lexicon-undo"]').waitFor({ state: 'detached' });
  assert.deepEqual(await rows(), ['Nginx = engine x', 'Siobhan = Shivawn']);
  assert.deepEqual((await stored()).sort(), ['Nginx = engine x', 'Siobhan = Shivawn (off)']);

  // Export writes the core's text format; import adds a file's entries.
  const exported = path.join(outDir, 'words.txt');
  await page.getByRole('button', { name: 'Export…' }).click();
  await app.answerPrompt(exported);
  await page.locator('[data-testid="lexicon-message"]').waitFor();
  assert.match(readFileSync(exported, 'utf8'), /^Nginx = engine x$/m);

  const incoming = path.join(outDir, 'more.txt');
  writeFileSync(incoming, '# brands\nSQL = sequel\nthis line has no equals sign\n');
  await page.getByRole('button', { name: 'Import…' }).click();
  await app.answerPrompt(incoming);
  await page.waitForFunction(() => /^Added 1 entry/.test(document.querySelector('[data-testid="lexicon-message"]')?.textContent ?? ''));
  assert.deepEqual(await rows(), ['Nginx = engine x', 'Siobhan = Shivawn', 'SQL = sequel']);

  // A file that is not there is refused in the prompt itself.
  await page.getByRole('button', { name: 'Import…' }).click();
  await app.answerPrompt(path.join(outDir, 'missing.txt'));
  await page.locator('.nf-prompt [role="alert"]:has-text("There is no file")').waitFor();
  await page.click('.nf-prompt button:has-text("Cancel")');
});

test('the pause between paragraphs is sent to the core and shown as it answers', async () => {
  const { page } = app;
  await app.gotoRoute('/settings');
  const choice = page.locator('#paragraph-pause');
  assert.equal(await choice.inputValue(), '0', 'none by default');
  await choice.selectOption('1500');
  // Settled once the core has stored it or refused it.
  const file = path.join(app.server.dataRoot, 'engine.json');
  const storedPause = () => (existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')).paragraphPauseMs : undefined);
  const refusal = page.locator('[data-testid="paragraph-pause-error"]');
  for (let i = 0; i < 200 && storedPause() === undefined && (await refusal.count()) === 0; i++) await page.waitForTimeout(50);
  if ((await refusal.count()) === 0) {
    assert.equal(storedPause(), 1500);
    await app.reload();
    await page.waitForFunction(() => document.querySelector('#paragraph-pause')?.value === '1500');
  } else {
    // A core without the setting refuses it: the page says so and shows none.
    assert.equal(storedPause(), undefined);
    assert.equal(await choice.inputValue(), '0');
  }
  await page.locator('#paragraph-pause').scrollIntoViewIfNeeded();
  await pictures('lexicon-settings-pause');
});
