// The Studio as a user drives it: the real core, the real offline engine,
// the joined voice-over and its subtitles on disk.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { openApp } from './harness.mjs';

const SENTENCE = 'The quick brown fox jumps over the lazy dog while the narrator keeps reading steadily.';
// Three paragraphs, each too long for one chunk.
const THREE_PARAGRAPHS = [0, 1, 2].map((p) => `Paragraph ${p + 1}. ` + Array(6).fill(SENTENCE).join(' ')).join('\n\n');
const DONE = /^Done — \d+ chunks? combined\.$/;

let app;
let outDir;
before(async () => {
  app = await openApp();
  outDir = mkdtempSync(path.join(tmpdir(), 'narrafon-out-'));
});
after(async () => {
  rmSync(outDir, { recursive: true, force: true });
  assert.equal(await app?.close(), 0);
});

const jobsDir = () => path.join(app.server.cacheRoot, 'jobs');
const jobs = () => (existsSync(jobsDir()) ? readdirSync(jobsDir()).sort() : []);
const sha = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

async function chunkCount(script) {
  return app.page.evaluate(async (s) => {
    const res = await fetch('/api/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd: 'chunk_text', args: { script: s } }),
    });
    return (await res.json()).value.length;
  }, script);
}

// The browser transport's folder and save dialogs are an in-page path prompt.
async function typeScript(text) {
  await app.page.fill('textarea[aria-label="Script"]', text);
}

async function pickVoice(shortName) {
  // The select fills its list when it gets focus, as when a user reaches for it.
  await app.page.focus('#studio-voice');
  await app.page.selectOption('#studio-voice', shortName);
}

async function doneLine() {
  const line = app.page.locator('.done-line');
  await line.waitFor({ timeout: 120_000 });
  return (await line.innerText()).trim();
}

function probe(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration:stream=codec_name,sample_rate,channels', '-of', 'json', file], { encoding: 'utf8' });
  const j = JSON.parse(out);
  return { codec: j.streams[0].codec_name, rate: Number(j.streams[0].sample_rate), duration: Number(j.format.duration) };
}

function cueEnds(text, sep) {
  const re = new RegExp(`(\\d\\d):(\\d\\d):(\\d\\d)${sep}(\\d{3}) --> (\\d\\d):(\\d\\d):(\\d\\d)${sep}(\\d{3})`, 'g');
  return [...text.matchAll(re)].map((m) => [
    ((+m[1] * 60 + +m[2]) * 60 + +m[3]) * 1000 + +m[4],
    ((+m[5] * 60 + +m[6]) * 60 + +m[7]) * 1000 + +m[8],
  ]);
}

test('a three-paragraph script becomes one voice-over with subtitles, saved into the default folder', async () => {
  const { page } = app;
  // The default output folder, chosen through Settings.
  await app.gotoRoute('/settings');
  await page.click('button:has-text("Choose…")');
  await app.answerPrompt(outDir);
  await page.getByText(outDir, { exact: true }).waitFor();
  await app.gotoRoute('/studio');

  await typeScript(THREE_PARAGRAPHS);
  const counters = await page.innerText('[data-testid="script-counters"]');
  assert.equal(counters, `${(THREE_PARAGRAPHS.trim().split(/\s+/).length).toLocaleString('en-US')} words · ${THREE_PARAGRAPHS.length.toLocaleString('en-US')} characters`);
  const generate = page.locator('button:has-text("Generate voice-over")');
  assert.equal(await generate.isDisabled(), true, 'no voice yet');
  assert.ok(await page.locator('text=Select a voice to enable generation.').isVisible());
  await pickVoice('en-US-AriaNeural');
  // The preview plays the voice's sample; pressing again stops it.
  await page.click('button:has-text("Preview")');
  await page.locator('button:has-text("Stop")').waitFor({ timeout: 60_000 });
  await page.click('button:has-text("Stop")');
  await page.locator('button:has-text("Preview")').waitFor();
  await page.click('button:has-text("Fast")');
  assert.equal(await page.innerText('[data-testid="setting-rate"]'), '+25%');

  const n = await chunkCount(THREE_PARAGRAPHS);
  assert.ok(n >= 3, `three long paragraphs make several chunks (${n})`);
  await generate.click();
  assert.equal(await doneLine(), `Done — ${n} chunks combined.`);
  await app.screenshot('studio-done-dark');

  // Play: the player loads the file through the bridge and advances.
  await page.click('button[aria-label="Play"]');
  await page.waitForFunction(() => document.querySelector('.player audio')?.currentTime > 0.3, null, { timeout: 20_000 });
  assert.notEqual(await page.innerText('[data-testid="player-duration"]'), '0:00');
  await page.click('button[aria-label="Pause"]');

  // The job folder: joined MP3 and both subtitle files; chunk pieces removed.
  const [job] = jobs();
  const jobDir = path.join(jobsDir(), job);
  const files = readdirSync(jobDir).sort();
  assert.deepEqual(files, ['.voice-source', 'output.mp3', 'output.srt', 'output.vtt']);
  // No speech service here: Automatic spoke the whole job offline, and the
  // finished panel says so.
  assert.equal(readFileSync(path.join(jobDir, '.voice-source'), 'utf8'), 'offline\n');
  assert.equal(await page.innerText('[data-testid="spoken-offline"]'), 'Spoken with the built-in offline voices.');
  const audio = probe(path.join(jobDir, 'output.mp3'));
  assert.equal(audio.codec, 'mp3');
  assert.ok(audio.duration > 20, `duration ${audio.duration}`);

  const srt = readFileSync(path.join(jobDir, 'output.srt'), 'utf8');
  const vtt = readFileSync(path.join(jobDir, 'output.vtt'), 'utf8');
  assert.match(srt, /^1\r?\n00:00:0\d,\d{3} --> /);
  assert.match(vtt, /^WEBVTT\r?\n/);
  assert.match(srt, /Paragraph 3/);
  const srtCues = cueEnds(srt, ',');
  const vttCues = cueEnds(vtt, '\\.');
  assert.ok(srtCues.length > 3);
  assert.deepEqual(vttCues, srtCues, 'both formats carry the same cues');
  for (let i = 1; i < srtCues.length; i++) assert.ok(srtCues[i][0] >= srtCues[i - 1][0], 'cues in time order');
  const lastEnd = srtCues.at(-1)[1] / 1000;
  assert.ok(lastEnd > audio.duration * 0.8 && lastEnd <= audio.duration + 0.5, `last cue ${lastEnd}s within ${audio.duration}s`);

  // The automatic save.
  const saved = path.join(outDir, `Narrafon-${job}`);
  assert.equal(await page.innerText('.saved'), `Saved to ${saved}`);
  // "Keep temporary chunk files" is off: no chunks go with the voice-over.
  assert.deepEqual(readdirSync(saved).sort(), ['voiceover.mp3', 'voiceover.srt', 'voiceover.vtt']);
  assert.equal(sha(path.join(saved, 'voiceover.mp3')), sha(path.join(jobDir, 'output.mp3')));
  assert.equal(readFileSync(path.join(saved, 'voiceover.srt'), 'utf8'), srt);
  assert.equal(readFileSync(path.join(saved, 'voiceover.vtt'), 'utf8'), vtt);

  // "Save to a folder…" through the save prompt, prefilled under the default
  // folder with the script's first words; ".vtt" as the browser's own download.
  await page.click('button:has-text("Save to a folder on this computer")');
  assert.equal(await page.inputValue('.nf-prompt input'), path.join(outDir, 'Paragraph 1. The quick brown fox.mp3'));
  await app.answerPrompt(path.join(outDir, 'mine.mp3'));
  for (let i = 0; i < 50 && !existsSync(path.join(outDir, 'mine.mp3')); i++) await page.waitForTimeout(100);
  assert.equal(sha(path.join(outDir, 'mine.mp3')), sha(path.join(jobDir, 'output.mp3')));
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('button:has-text(".vtt")')]);
  await download.saveAs(path.join(outDir, 'mine.vtt'));
  assert.equal(readFileSync(path.join(outDir, 'mine.vtt'), 'utf8'), vtt);

  // A save into a missing folder is refused by the prompt before anything is copied.
  await page.click('button:has-text("Save to a folder on this computer")');
  await app.answerPrompt(path.join(outDir, 'missing', 'x.mp3'));
  assert.equal(
    await page.locator('.nf-prompt-message:not([hidden])').innerText(),
    `The folder ${path.join(outDir, 'missing')} does not exist.`,
  );
  await page.click('.nf-prompt button:has-text("Cancel")');

  await page.click('button:has-text("New")');
  await generate.waitFor();
  assert.equal(await page.locator('text=Subtitles:').count(), 0);
  assert.equal(await page.locator('button:has-text("Download MP3")').count(), 0);
});

test('a cancelled job resumes in its own folder to the same voice-over', async () => {
  const { page } = app;
  // No automatic save and kept pieces for this one.
  await app.gotoRoute('/settings');
  await page.click('button[title="Clear"]');
  await page.click('button[role="switch"][aria-labelledby="keep-temp-label"]');
  await app.gotoRoute('/studio');

  const script = Array.from({ length: 10 }, (_, p) => `Part ${p + 1}. ` + Array(4).fill(SENTENCE).join(' ')).join('\n\n');
  const n = await chunkCount(script);
  await typeScript(script);
  const before = new Set(jobs());
  await page.click('button:has-text("Generate voice-over")');
  await page.locator('text=/^Generating chunk [12] of /').waitFor();
  await app.screenshot('studio-generating-dark');
  await page.click('button:has-text("Cancel")');
  await page.locator('text=Generation cancelled.').waitFor({ timeout: 60_000 });
  const job = jobs().find((j) => !before.has(j));
  const done = readdirSync(path.join(jobsDir(), job)).filter((f) => f.endsWith('.mp3'));
  assert.ok(done.length > 0 && done.length < n, `stopped part-way (${done.length} of ${n})`);

  // The generate button stands above the resume section.
  const generateBox = await page.locator('button:has-text("Generate voice-over")').boundingBox();
  const resumeBox = await page.locator('button:has-text("Resume")').boundingBox();
  assert.ok(generateBox.y < resumeBox.y);

  // Changing the script meanwhile does not change what is resumed.
  await typeScript('Something else entirely.');
  await page.click('button:has-text("Resume")');
  assert.equal(await doneLine(), `Done — ${n} chunks combined.`);
  assert.deepEqual(jobs().filter((j) => !before.has(j)), [job], 'resumed in the same folder');
  const resumed = path.join(jobsDir(), job, 'output.mp3');
  assert.equal(readdirSync(path.join(jobsDir(), job)).filter((f) => /^chunk_\d+\.mp3$/.test(f)).length, n, 'pieces kept');

  // The same script again, uninterrupted, gives the same bytes.
  await page.click('button:has-text("New")');
  await typeScript(script);
  await page.click('button:has-text("Generate voice-over")');
  await doneLine();
  const fresh = jobs().filter((j) => !before.has(j) && j !== job);
  assert.equal(fresh.length, 1);
  assert.equal(sha(resumed), sha(path.join(jobsDir(), fresh[0], 'output.mp3')));
  await page.click('button:has-text("New")');
});

test('a voice the offline engine lacks is refused beside Generate before any job starts', async () => {
  const { page } = app;
  await typeScript('Magandang araw. Kumusta ka?');
  await pickVoice('fil-PH-AngeloNeural');
  await page.click('button:has-text("Preview")');
  await page.locator('text=/^Preview failed: Angelo \\(Filipino\\) speaks only online: /').waitFor({ timeout: 60_000 });
  const count = jobs().length;
  await page.click('button:has-text("Generate voice-over")');
  const refusal = page.locator('[data-testid="reach-refusal"]');
  await refusal.waitFor({ timeout: 30_000 });
  assert.equal(await refusal.innerText(),
    "Angelo (Filipino) speaks only online: there is no offline voice for Filipino, and you're offline. " +
    'Choose another voice, or connect to the internet and try again.');
  // In sight where Generate is, not below the fold.
  const box = await refusal.boundingBox();
  const generate = await page.locator('button:has-text("Generate voice-over")').boundingBox();
  assert.ok(box.y + box.height <= page.viewportSize().height, 'the refusal is in view');
  assert.ok(box.y >= generate.y + generate.height && box.y - (generate.y + generate.height) < 40, 'right below Generate');
  assert.equal(jobs().length, count, 'no job was started');
  assert.equal(await page.locator('.error-box').count(), 0);
  assert.equal(await page.locator('button:has-text("Resume")').count(), 0);
  // Another voice starts as usual and clears the refusal.
  await pickVoice('en-US-AriaNeural');
  await typeScript('Hello again.');
  await page.click('button:has-text("Generate voice-over")');
  await doneLine();
  assert.equal(await refusal.count(), 0);
  assert.deepEqual(app.problems.filter((p) => !/Failed to load resource/.test(p)), []);
  await page.click('button:has-text("New")');
});
