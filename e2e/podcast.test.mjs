// The podcast wizard as a user drives it: an imported three-speaker script
// spoken by the real offline engine, played back and saved.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import path from 'node:path';
import { id3TagLength, openApp } from './harness.mjs';

const SCRIPT = [
  'Alice: Welcome back to the round table. Today we talk about voices.',
  'Bob: Thanks, Alice. I have been looking forward to this one.',
  '',
  'Carol: And I brought the numbers, as always.',
  'not a dialogue line',
  'Alice: Then let us begin.',
].join('\n');

const SILENT_FRAME_BYTES = 144;

let app;
let outDir;
before(async () => {
  app = await openApp();
  outDir = mkdtempSync(path.join(tmpdir(), 'narrafon-podcast-out-'));
});
after(async () => {
  rmSync(outDir, { recursive: true, force: true });
  assert.equal(await app?.close(), 0);
});

function shoot(name) {
  return app.screenshotBothThemes(name);
}

const draft = () => app.page.evaluate(() => JSON.parse(localStorage.getItem('narrafon-podcast')).state);
const podcastsDir = () => path.join(app.server.cacheRoot, 'podcasts');
const podcasts = () => (existsSync(podcastsDir()) ? readdirSync(podcastsDir()).sort() : []);

function probe(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration:stream=codec_name,sample_rate,channels', '-of', 'json', file], { encoding: 'utf8' });
  const j = JSON.parse(out);
  return { codec: j.streams[0].codec_name, rate: Number(j.streams[0].sample_rate), duration: Number(j.format.duration) };
}

test('an imported three-speaker script becomes one podcast that plays and saves', async () => {
  const { page } = app;
  await app.gotoRoute('/podcast');

  // Setup: a name of spaces does not open the next step.
  const next = page.locator('button:has-text("Next")');
  const name = page.locator('input[placeholder="Enter your podcast title…"]');
  assert.equal(await next.isDisabled(), true);
  await name.fill('   ');
  assert.equal(await next.isDisabled(), true);
  await name.fill('Round Table! #3');
  await page.click('button[aria-pressed]:has-text("3")');
  assert.deepEqual((await draft()).characters.map((c) => [c.name, c.voiceId]), [
    ['Alice', 'en-US-AriaNeural'],
    ['Bob', 'en-US-GuyNeural'],
    // A new character speaks the browser's language (en-US here).
    ['Carol', 'en-US-AnaNeural'],
  ]);
  await shoot('podcast-1-setup');
  await name.press('Enter');

  // Characters: Carol gets a British voice through the picker and previews it.
  await page.locator('text=Name your characters').waitFor();
  assert.deepEqual(await page.locator('.avatar').allInnerTexts(), ['A', 'B', 'C']);
  await page.click('button[aria-label^="Voice of character 3:"]');
  await page.fill('input[aria-label="Search voices"]', 'sonia');
  await page.click('[role="option"]:has-text("Sonia")');
  assert.equal((await draft()).characters[2].voiceId, 'en-GB-SoniaNeural');
  const preview = page.locator('button[aria-label="Preview voice of character 3"]');
  await preview.click();
  await page.waitForFunction(() => document.querySelector('button[aria-label="Preview voice of character 3"]')?.dataset.state === 'playing', null, { timeout: 30_000 });
  await shoot('podcast-2-characters');
  await preview.click();
  assert.equal(await preview.getAttribute('data-state'), 'idle');
  await page.click('button:has-text("Next")');

  // Script: import, with the dialog's checks on the way.
  await page.locator('text=No dialogue yet. Add a line or import a script to get started.').waitFor();
  await page.click('button:has-text("Import")');
  await page.click('button:has-text("Continue")');
  await page.locator('text=Please paste your script first.').waitFor();
  await page.fill('textarea[aria-label="Script to import"]', 'no speakers here');
  await page.click('button:has-text("Continue")');
  await page.locator('text=No speakers found. Use the format: Name: dialogue text').waitFor();
  // Speakers find their characters by name: a misspelt name before the
  // right one takes a character nobody claimed, and is marked for checking;
  // a line without a speaker is shown, not dropped in silence.
  await page.fill('textarea[aria-label="Script to import"]', 'Claar: Hi.\nCarol: Hello.\nAlice: Welcome.\njust some words');
  await page.click('button:has-text("Continue")');
  await page.locator('text=3 dialogues').first().waitFor();
  assert.deepEqual(await page.locator('.dialog select').evaluateAll((s) => s.map((e) => e.selectedOptions[0].text)), ['Bob', 'Carol', 'Alice']);
  assert.deepEqual(await page.locator('.dialog .row').evaluateAll((rows) => rows.map((r) => r.querySelector('.guess') !== null)), [true, false, false]);
  assert.match(await page.innerText('.dialog .unattributed'), /1 line without a speaker[\s\S]*Line 4\s+just some words/);
  await page.click('.dialog button:has-text("Back")');
  await page.fill('textarea[aria-label="Script to import"]', SCRIPT);
  await page.click('button:has-text("Continue")');
  await page.locator('text=4 dialogues').first().waitFor();
  assert.ok(await page.locator('text=3 speakers').isVisible());
  assert.deepEqual(await page.locator('.dialog select').evaluateAll((s) => s.map((e) => e.selectedOptions[0].text)), ['Alice', 'Bob', 'Carol']);
  await shoot('podcast-3-import');
  await page.click('button:has-text("Import 4 dialogues")');
  await page.locator('.dialog').waitFor({ state: 'detached' });

  const lines = (await draft()).dialogues;
  assert.deepEqual(lines.map((l) => [l.characterIndex, l.speed, 'pitch' in l, 'volume' in l]), [
    [0, 1, false, false],
    [1, 1, false, false],
    [2, 1, false, false],
    [0, 1, false, false],
  ]);
  const counters = await page.innerText('[data-testid="podcast-counters"]');
  const chars = lines.reduce((n, l) => n + l.text.length, 0);
  assert.match(counters, new RegExp(`^4 dialogues\\s*·\\s*${chars} characters$`));
  assert.equal(await page.innerText('[data-testid="gap-value"]'), '0.30s');
  const firstLine = await page.locator('[data-testid="dialogue-line"]').first().innerText();
  assert.match(firstLine, /1\.0x[\s\S]*0Hz[\s\S]*0%/);
  await shoot('podcast-3-script');

  // Generate: progress, then the finished podcast.
  const before = new Set(podcasts());
  await page.click('button:has-text("Generate Podcast")');
  await page.locator('text=Round Table! #3 is ready').waitFor({ timeout: 120_000 });

  await page.click('button[aria-label="Play"]');
  await page.waitForFunction(() => document.querySelector('.player audio')?.duration > 0, null, { timeout: 20_000 });
  await page.waitForFunction(() => document.querySelector('.player audio')?.currentTime > 0.2, null, { timeout: 20_000 });
  assert.notEqual(await page.innerText('[data-testid="player-duration"]'), '0:00');
  await page.click('button[aria-label="Pause"]');
  await shoot('podcast-4-result');

  // On disk: four segments joined with 300 ms gaps (13 silent frames each).
  const made = podcasts().filter((p) => !before.has(p));
  assert.equal(made.length, 1);
  const folder = path.join(podcastsDir(), made[0]);
  const segments = readdirSync(folder).filter((f) => /^seg_\d{4}\.mp3$/.test(f)).sort();
  assert.deepEqual(segments, ['seg_0000.mp3', 'seg_0001.mp3', 'seg_0002.mp3', 'seg_0003.mp3']);
  const output = path.join(folder, 'podcast.mp3');
  const segmentBytes = segments.reduce((n, s) => n + statSync(path.join(folder, s)).size, 0);
  // Behind the ID3 tag, whose length its own header gives.
  const bytes = readFileSync(output);
  const tag = id3TagLength(bytes);
  assert.ok(tag > 0, 'the podcast starts with its tag');
  assert.equal(bytes.length - tag, segmentBytes + 3 * 13 * SILENT_FRAME_BYTES);
  const audio = probe(output);
  assert.equal(audio.codec, 'mp3');
  assert.equal(audio.rate, 24000);
  assert.ok(audio.duration > 3, `duration ${audio.duration}`);
  const shown = await page.evaluate(() => document.querySelector('.player audio').duration);
  assert.ok(Math.abs(shown - audio.duration) < 0.5, `player ${shown}s, file ${audio.duration}s`);

  // Download MP3: the browser's own download, under the podcast's title.
  const download = page.waitForEvent('download');
  await page.click('button:has-text("Download MP3")');
  const file = await download;
  assert.equal(file.suggestedFilename(), 'Round Table! #3.mp3');
  assert.ok(readFileSync(await file.path()).equals(readFileSync(output)));
  // Saving to a folder: the prompt proposes the same name, as a full path
  // in the home folder (no default output folder is set).
  await page.click('button:has-text("Save to a folder on this computer")');
  await page.locator('.nf-prompt input').waitFor();
  assert.equal(await page.inputValue('.nf-prompt input'), path.join(homedir(), 'Round Table! #3.mp3'));
  const saved = path.join(outDir, 'Round Table! #3.mp3');
  await app.answerPrompt(saved);
  await page.getByText(`Saved to ${saved}`).waitFor();
  assert.ok(readFileSync(saved).equals(readFileSync(output)));
  await page.click('button:has-text("Save to a folder on this computer")');
  await app.answerPrompt(path.join(outDir, 'missing', 'x.mp3'));
  assert.equal(await page.locator('.nf-prompt-message:not([hidden])').innerText(), `The folder ${path.join(outDir, 'missing')} does not exist.`);
  await page.click('.nf-prompt button:has-text("Cancel")');

  // New Podcast: name and lines emptied, the cast kept.
  await page.click('button:has-text("New Podcast")');
  await page.locator('text=Podcast Setup').waitFor();
  assert.equal(await name.inputValue(), '');
  const after = await draft();
  assert.deepEqual(after.dialogues, []);
  assert.equal(after.characters.length, 3);
  assert.deepEqual(app.problems.filter((p) => !/Failed to load resource/.test(p)), []);
});

test('a long podcast can be cancelled and tried again', async () => {
  const { page } = app;
  const sentence = 'This line is long enough to keep the engine busy for a little while, sentence after sentence.';
  const script = Array.from({ length: 12 }, (_, i) => `${i % 2 ? 'Bob' : 'Alice'}: ${sentence} ${sentence}`).join('\n');
  await page.fill('input[placeholder="Enter your podcast title…"]', 'Long one');
  await page.click('button:has-text("Next")');
  await page.click('button:has-text("Next")');
  await page.click('button:has-text("Import")');
  await page.fill('textarea[aria-label="Script to import"]', script);
  await page.click('button:has-text("Continue")');
  await page.click('button:has-text("Import 12 dialogues")');
  await page.click('button:has-text("Generate Podcast")');
  await page.locator('text=/^Synthesizing line [2-9] of 12$/').waitFor({ timeout: 60_000 });
  await app.screenshot('podcast-4-generating-dark');
  // The step bar ignores clicks while generating.
  assert.equal(await page.locator('nav[aria-label="Podcast steps"] button').first().isDisabled(), true);
  await page.click('button:has-text("Cancel")');
  await page.locator('text=Generation cancelled').waitFor({ timeout: 60_000 });
  await shoot('podcast-4-cancelled');
  await page.click('button:has-text("Try again")');
  await page.locator('text=Add dialogue').waitFor();
  assert.equal((await draft()).dialogues.length, 12);
});

test('a voice the offline engine lacks is caught before the first line while offline', async () => {
  const { page } = app;
  // Back to the cast through the step bar, where Alice gets a Filipino voice.
  await page.click('nav[aria-label="Podcast steps"] button:has-text("Characters")');
  await page.click('button[aria-label^="Voice of character 1:"]');
  await page.fill('input[aria-label="Search voices"]', 'fil-PH-Angelo');
  await page.click('[role="option"]:has-text("Angelo")');
  await page.click('button:has-text("Next")');
  // These tests run offline: the page names the voice and starts nothing.
  await page.click('button:has-text("Generate Podcast")');
  await page.locator('.cast-error').waitFor();
  assert.match(await page.innerText('.cast-error'),
    /^\w+: Angelo \(Filipino\) speaks only online: there is no offline voice for Filipino, and you're offline\./);
  assert.ok(await page.locator('text=Add dialogue').isVisible());
  await shoot('podcast-3-cast-error');
});
