// What the offline story looks like to a user, against the stand-in speech
// service on this machine: the voice source is set in Settings → Voices, and
// the service fails, answers or is taken away as each case needs.
//   - a chunk the service fails: the error, Resume naming its voice, Start over;
//   - Japanese with kanji while the offline voices speak: refused beside
//     Generate; the same text in kana is spoken, with subtitles that keep no
//     spaces and end at each sentence;
//   - the Library's "Works offline" filter and marks, the pickers' mark;
//   - the podcast result says which voices spoke;
//   - Online only with the service gone: refused in plain words.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { openApp, startSpeechService } from './harness.mjs';

let app;
let service;

before(async () => {
  service = await startSpeechService();
  service.play('normal');
  app = await openApp({ speechEndpoint: service.endpoint });
});
after(async () => {
  assert.deepEqual((app?.problems ?? []).filter((p) => !/Failed to load resource/.test(p)), []);
  assert.equal(await app?.close(), 0);
  await service?.stop();
});

const jobsDir = () => path.join(app.server.cacheRoot, 'jobs');
const jobs = () => (existsSync(jobsDir()) ? readdirSync(jobsDir()).sort() : []);

async function chooseSource(value) {
  await app.gotoRoute('/settings');
  await app.page.selectOption('#voice-source', value);
  const file = path.join(app.server.dataRoot, 'engine.json');
  for (let i = 0; i < 200 && !(existsSync(file) && readFileSync(file, 'utf8').includes(`"${value}"`)); i++) {
    await app.page.waitForTimeout(25);
  }
  assert.equal(JSON.parse(readFileSync(file, 'utf8')).voiceSource, value);
}

async function startVoiceOver(script, voice) {
  const { page } = app;
  await page.fill('textarea[aria-label="Script"]', script);
  await page.focus('#studio-voice'); // the select fills its list on focus
  await page.selectOption('#studio-voice', voice);
  await page.click('button:has-text("Generate voice-over")');
}

async function refusalText() {
  const refusal = app.page.locator('[data-testid="reach-refusal"]');
  await refusal.waitFor({ timeout: 30_000 });
  const box = await refusal.boundingBox();
  assert.ok(box.y + box.height <= app.page.viewportSize().height, 'the refusal is in view');
  return refusal.innerText();
}

test('a chunk the service fails shows the error, Resume names its voice, Start over takes the new one', async () => {
  const { page } = app;
  await app.gotoRoute('/studio');
  service.play('failing');
  await startVoiceOver('Magandang araw. Kumusta ka?', 'fil-PH-BlessicaNeural');
  const box = page.locator('.error-box');
  await box.waitFor({ timeout: 60_000 });
  assert.equal(await box.innerText(), 'Chunk 1 failed: The online voice service is failing (HTTP 503); try again later.');
  assert.equal(await page.innerText('[data-testid="resume"]'), 'Resume with Blessica — Filipino');
  assert.equal(await page.locator('[data-testid="start-over"]').count(), 0, 'nothing differs yet');
  assert.equal(await page.locator('text=/already done/').count(), 0, 'nothing was done yet');

  await page.focus('#studio-voice');
  await page.selectOption('#studio-voice', 'en-US-GuyNeural');
  assert.equal(await page.innerText('[data-testid="start-over"]'), 'Start over with Guy');
  // Resume keeps the old voice and sends the same job again, in the same folder.
  const count = jobs().length;
  await page.click('[data-testid="resume"]');
  await page.locator('text=Preparing…').waitFor(); // never "chunk 0 of 1"
  await page.locator('.error-box').waitFor({ timeout: 60_000 });
  assert.match(await page.innerText('.error-box'), /HTTP 503/);
  assert.equal(jobs().length, count);

  service.play('normal');
  await page.click('[data-testid="start-over"]');
  await page.locator('.done-line').waitFor({ timeout: 120_000 });
  assert.equal(await page.locator('[data-testid="spoken-offline"]').count(), 0, 'the service spoke');
  await page.click('button:has-text("New")');
});

test('offline, kanji is refused beside Generate; kana is spoken with subtitles that keep no spaces', async () => {
  const { page } = app;
  await chooseSource('offline');
  await app.gotoRoute('/studio');
  const before = new Set(jobs());
  await startVoiceOver('今日は良い天気です。散歩に行きましょう。', 'ja-JP-NanamiNeural');
  assert.equal(await refusalText(),
    'Nanami (Japanese) speaks only online for this text: the offline voice cannot read kanji, and ' +
    'Settings → Voices is set to Offline only. Choose another voice, or choose Automatic there.');
  assert.deepEqual(jobs().filter((j) => !before.has(j)), [], 'no job was started');
  assert.equal(await page.locator('.error-box').count(), 0);
  await app.screenshot('offline-kanji-refused');

  await page.fill('textarea[aria-label="Script"]', 'こんにちは、げんきですか。きょうは、いいてんきです。');
  await page.click('button:has-text("Generate voice-over")');
  await page.locator('.done-line').waitFor({ timeout: 120_000 });
  assert.equal(await page.innerText('[data-testid="spoken-offline"]'), 'Spoken with the built-in offline voices.');
  const [job] = jobs().filter((j) => !before.has(j));
  const srt = readFileSync(path.join(jobsDir(), job, 'output.srt'), 'utf8');
  const cues = srt.trim().split(/\n\n/).map((c) => c.split('\n').slice(2).join('\n'));
  assert.deepEqual(cues, ['こんにちは、げんきですか。', 'きょうは、いいてんきです。']);
  await page.click('button:has-text("New")');
});

test('the Library filters and marks the voices that work offline; pickers mark the offline voices', async () => {
  const { page } = app; // still "Offline only"
  await app.gotoRoute('/library');
  const card = (shortName) => page.locator(`article[data-short-name="${shortName}"]`);
  const count = () => page.innerText('[data-testid="library-count"]');
  const all = await count();
  await page.fill('input[aria-label="Search by name"]', 'Piseth');
  await card('km-KH-PisethNeural').waitFor();
  assert.equal(await card('km-KH-PisethNeural').locator('.online-only').innerText(), 'online only');
  await page.check('label:has-text("Works offline") input');
  await page.waitForFunction(() => document.querySelectorAll('article[data-short-name="km-KH-PisethNeural"]').length === 0);
  await page.fill('input[aria-label="Search by name"]', 'Nanami');
  assert.equal(await card('ja-JP-NanamiNeural').locator('.works-offline').innerText(), 'works offline · no kanji');
  await page.fill('input[aria-label="Search by name"]', 'Katja');
  assert.equal(await card('de-DE-KatjaNeural').locator('.works-offline').innerText(), 'works offline');
  await page.fill('input[aria-label="Search by name"]', '');
  assert.notEqual(await count(), all, 'fewer voices work offline');
  assert.equal(await page.locator('.voice-card .online-only').count(), 0);
  await page.uncheck('label:has-text("Works offline") input');
  assert.equal(await count(), all);

  // A voice picker (the default voice's in Settings, as the podcast cast's):
  // the voices are the built-in offline ones now.
  await app.gotoRoute('/settings');
  await page.click('button[aria-label^="Default voice"]');
  await page.fill('input[aria-label="Search voices"]', 'Katja');
  const katja = page.locator('[role="option"]:has-text("Katja") .offline-voice');
  await katja.waitFor();
  // The list's rows skip rendering until laid out (content-visibility), so
  // right after a search their innerText may still be empty: read the text.
  assert.equal((await katja.textContent()).trim(), '· offline voice');
  await page.fill('input[aria-label="Search voices"]', 'Piseth');
  const piseth = page.locator('[role="option"]:has-text("Piseth")');
  await piseth.locator('.online-only').waitFor();
  assert.equal(await piseth.locator('.offline-voice').count(), 0);
  await page.keyboard.press('Escape');
});

test('Online only with the service out of reach is refused in plain words, with no Resume', async () => {
  const { page } = app;
  await chooseSource('online');
  await service.stop();
  await app.gotoRoute('/studio');
  const before = new Set(jobs());
  await startVoiceOver('Hello there.', 'en-US-AriaNeural');
  assert.equal(await refusalText(),
    "The online voices can't be reached, and Settings → Voices is set to Online only. Connect to the " +
    'internet and try again, or choose Automatic there to use the offline voices.');
  assert.deepEqual(jobs().filter((j) => !before.has(j)), []);
  assert.equal(await page.locator('[data-testid="resume"]').count(), 0);
  assert.equal(await page.locator('.error-box').count(), 0);
  await app.screenshot('offline-online-only-unreachable');
});
