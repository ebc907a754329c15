// Online only, against the stand-in speech service on this machine: the
// Settings choice reaches the engine, the Voice Library refreshes from the
// service, and a voice-over is spoken by the service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { buildDir, id3TagLength, openApp } from './harness.mjs';

const ONLINE_ONLY_BANNER =
  "You're offline. Narrafon uses Microsoft's online voices — preview and generation need an internet connection.";

let app;
let service;
let control;

async function startService() {
  control = mkdtempSync(path.join(tmpdir(), 'narrafon-speech-'));
  const proc = spawn(path.join(buildDir, 'tests', 'speech_service'),
    [`--port-file=${path.join(control, 'port')}`, `--control=${control}`], { stdio: 'ignore' });
  const reap = () => proc.kill('SIGKILL');
  process.once('exit', reap);
  for (let i = 0; i < 500 && !existsSync(path.join(control, 'port')); i++) await new Promise((r) => setTimeout(r, 10));
  const port = Number(readFileSync(path.join(control, 'port'), 'utf8'));
  return { proc, endpoint: `ws://127.0.0.1:${port}/consumer/speech/synthesize/readaloud` };
}

const serviceLog = () => {
  const file = path.join(control, 'log');
  return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
};

before(async () => {
  service = await startService();
  app = await openApp({ speechEndpoint: service.endpoint });
});
after(async () => {
  assert.deepEqual(app?.problems ?? [], [], 'no console errors or policy violations');
  assert.equal(await app?.close(), 0);
  service?.proc.kill('SIGKILL');
  rmSync(control, { recursive: true, force: true });
});

test('Online only: the library lists the service voices and the voice-over is the service audio', async () => {
  const { page } = app;
  await app.gotoRoute('/settings');
  const choice = page.locator('#voice-source');
  assert.equal(await choice.inputValue(), 'auto', 'Automatic by default');
  assert.deepEqual(await choice.locator('option').allInnerTexts(),
    ['Automatic — online voices when connected', 'Online only', 'Offline only']);
  await choice.selectOption('online');
  const settingsFile = path.join(app.server.dataRoot, 'engine.json');
  for (let i = 0; i < 100 && !existsSync(settingsFile); i++) await page.waitForTimeout(50);
  assert.deepEqual(JSON.parse(readFileSync(settingsFile, 'utf8')), { voiceSource: 'online' });
  // The choice is the core's: a fresh page load shows it again.
  await app.reload();
  await page.locator('#voice-source').waitFor();
  await page.waitForFunction(() => document.querySelector('#voice-source')?.value === 'online');

  // The probe asks the stand-in service's host, as the engine would; when
  // that does not count as reachable, Online only warns as before.
  const reachable = await page.evaluate(async () => {
    const res = await fetch('/api/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd: 'check_connectivity', args: {} }),
    });
    return (await res.json()).value === true;
  });
  if (!reachable) await page.locator(`text=${ONLINE_ONLY_BANNER}`).waitFor({ timeout: 20000 });
  await app.screenshot('online-settings-voices');

  await app.gotoRoute('/library');
  await page.click('button:has-text("Refresh")');
  await page.waitForFunction(() => document.querySelector('[data-testid="library-count"]')?.textContent === 'Showing 3 of 3 voices');
  assert.ok(serviceLog().includes('voices'));

  await app.gotoRoute('/studio');
  await page.fill('textarea[aria-label="Script"]', 'Hello from the service. It speaks this & that.');
  await page.focus('#studio-voice');  // the select fills its list on focus
  await page.selectOption('#studio-voice', 'en-US-AriaNeural');
  await page.click('button:has-text("Generate voice-over")');
  const line = page.locator('.done-line');
  await line.waitFor({ timeout: 60_000 });
  assert.match(await line.innerText(), /^Done — 1 chunk combined\.$/);
  assert.equal(await page.locator('[data-testid="spoken-offline"]').count(), 0, 'no offline note');

  const jobsDir = path.join(app.server.cacheRoot, 'jobs');
  const [job] = readdirSync(jobsDir);
  assert.equal(readFileSync(path.join(jobsDir, job, '.voice-source'), 'utf8'), 'online\n');
  const spoken = serviceLog().filter((l) => l.startsWith('ssml '));
  assert.deepEqual(spoken, ['ssml en-US-AriaNeural|+0%|+0Hz|+0%|Hello from the service. It speaks this &amp; that.']);
  // Nine words of 240 ms and five closing frames: 95 frames of 144 bytes.
  // Behind the voice-over's ID3 tag.
  const output = readFileSync(path.join(jobsDir, job, 'output.mp3'));
  assert.ok(id3TagLength(output) > 0, 'tagged');
  assert.equal(output.length - id3TagLength(output), 95 * 144);
});
