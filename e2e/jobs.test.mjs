// One job engine for every front end: the Studio page in the browser and
// narrafon-cli make the same files, byte for byte, from one script.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { NO_SPEECH_SERVICE, buildDir, openApp } from './harness.mjs';

const SCRIPT =
  'The lighthouse keeper counted the ships at dusk. Nine came home before the fog rolled in. ' +
  'The tenth, a small blue trawler, arrived at midnight with its lamps still burning.';

// The server's own environment: the same engine settings, other folders.
function cliEnv(home) {
  const env = {
    ...process.env,
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_DATA_HOME: path.join(home, 'data'),
    NARRAFON_SPEECH_ENDPOINT: NO_SPEECH_SERVICE,
  };
  delete env.NARRAFON_VOICE_SOURCE;
  return env;
}

let app;
let outDir;
before(async () => {
  app = await openApp();
  outDir = mkdtempSync(path.join(tmpdir(), 'narrafon-jobs-'));
});
after(async () => {
  rmSync(outDir, { recursive: true, force: true });
  assert.equal(await app?.close(), 0);
});

test('the Studio page and the command line make identical files from one script', async () => {
  const { page } = app;
  await page.fill('textarea[aria-label="Script"]', SCRIPT);
  await page.focus('#studio-voice');
  await page.selectOption('#studio-voice', 'en-US-AriaNeural');
  await page.click('button:has-text("Generate voice-over")');
  await page.locator('.done-line').waitFor({ timeout: 120_000 });

  const jobsDir = path.join(app.server.cacheRoot, 'jobs');
  const [job] = readdirSync(jobsDir);
  const jobDir = path.join(jobsDir, job);

  const home = path.join(outDir, 'cli-home');
  const out = path.join(outDir, 'cli.mp3');
  execFileSync(
    path.join(buildDir, 'narrafon-cli'),
    ['voiceover', '--text', SCRIPT, '-v', 'en-US-AriaNeural', '-o', out, '-q'],
    { env: cliEnv(home), stdio: ['ignore', 'pipe', 'pipe'] },
  );
  for (const [studio, cli] of [
    ['output.mp3', 'cli.mp3'],
    ['output.srt', 'cli.srt'],
    ['output.vtt', 'cli.vtt'],
  ]) {
    // cmp exits non-zero (and execFileSync throws) on the first differing byte.
    execFileSync('cmp', [path.join(jobDir, studio), path.join(outDir, cli)]);
  }
  // The command line's job appears among the recent ones, as the page's does.
  assert.ok(existsSync(path.join(home, 'data', 'com.narrafon.tts', 'recent.json')));
});
